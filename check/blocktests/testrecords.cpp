// SPDX-License-Identifier: MIT
#include "check/blocktests/testrecords.h"

#include <charconv>
#include <climits>
#include <type_traits>
#include <utility>

namespace check::records {

namespace {

// The word written for an empty text or an absent number, so that every field stays a single word
// without spaces. escaped writes a text that is itself "-" as "%2D", so that it does not read back
// as empty.
constexpr std::string_view kNone = "-";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// nameOf picks an entry by the enum's value, and valueNamed turns a position back into a value, so
// each table lists its enum's values in their declared order. For example,
// BlockFailure::Kind::ByteDiffers is 1 and is written "differs".
constexpr std::string_view kOutcomeNames[] = {"completed", "not_reserved"};
constexpr std::string_view kKindNames[] = {"refused", "differs"};
constexpr std::string_view kUnusableNames[] = {"file", "entry", "exception", "convention"};
constexpr std::string_view kConventionNames[] = {"platform", "cdecl", "stdcall"};

// Every byte up to and including space, DEL and '%' becomes '%' followed by two hex digits, so the
// result holds no spaces and Words reads it as one word. For example, "a b" becomes "a%20b", and
// "50%" becomes "50%25". An empty text becomes "-".
std::string escaped(std::string_view text) {
    if (text.empty()) return std::string(kNone);
    if (text == kNone) return "%2D";
    std::string result;
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte <= 0x20 || byte == 0x7F || character == '%') {
            result += '%';
            result += kHexDigits[byte >> 4];
            result += kHexDigits[byte & 0xF];
        } else {
            result += character;
        }
    }
    return result;
}

// Undoes escaped. A lone "-" gives the empty text. A '%' that is not followed by exactly two hex
// digits makes the whole word unreadable, and nothing is returned.
std::optional<std::string> unescaped(std::string_view word) {
    if (word == kNone) return std::string();
    std::string result;
    for (size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '%') {
            result += word[at];
            continue;
        }
        unsigned byte = 0;
        // At least two characters must follow the '%'. For example, "%4" fails, since at 0 plus 2
        // is not below its size of 2, while "%41" passes.
        if (at + 2 >= word.size()) return std::nullopt;
        const auto [end, error] =
            std::from_chars(word.data() + at + 1, word.data() + at + 3, byte, 16);
        // The end check rejects a '%' followed by only one hex digit, as in "%4G", where
        // from_chars stops after the '4'.
        if (error != std::errc() || end != word.data() + at + 3) return std::nullopt;
        result += static_cast<char>(byte);
        // Steps over the two digits; the loop's own increment passes the last of them.
        at += 2;
    }
    return result;
}

// An absent value is written as "-", which the optional read of Words turns back into an absent
// value.
template <typename Number>
std::string number(const std::optional<Number>& value) {
    return value ? std::to_string(*value) : std::string(kNone);
}

// There is no range check, so value must be one of the enum's listed values.
template <size_t N>
std::string_view nameOf(const std::string_view (&names)[N], auto value) {
    return names[static_cast<size_t>(value)];
}

// Searches the table in order and returns the position of the first match as the enum's value.
template <typename Enum, size_t N>
std::optional<Enum> valueNamed(const std::string_view (&names)[N], std::string_view name) {
    for (size_t at = 0; at < N; ++at) {
        if (names[at] == name) return static_cast<Enum>(at);
    }
    return std::nullopt;
}

// The words of a line, read one after another.
class Words {
public:
    // Splits a line at single spaces. An empty word, from two spaces in a row or a space at either
    // end, reads as a missing word, so that line fails to decode.
    explicit Words(std::string_view line) : rest_(line) {}

    // Once the last word is taken, done_ is set and every later call gives nothing. An empty line
    // yields no word at all.
    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        const size_t space = rest_.find(' ');
        const std::string_view word = rest_.substr(0, space);
        if (space == std::string_view::npos) {
            done_ = true;
        } else {
            rest_.remove_prefix(space + 1);
        }
        if (word.empty()) return std::nullopt;
        return word;
    }
    // True only after the last word has been taken. readRecord requires it, so a line with more
    // words than its record is rejected.
    bool atEnd() const { return done_; }

    // The whole word must be a number. "12x" fails, and so does a value too large for Integer,
    // since from_chars then reports an error.
    template <typename Integer>
    bool read(Integer& value) {
        const auto word = next();
        if (!word) return false;
        const auto [end, error] = std::from_chars(word->data(), word->data() + word->size(), value);
        return error == std::errc() && end == word->data() + word->size();
    }
    // "-" stands for an absent value. Any other word must parse in full.
    template <typename Integer>
    bool read(std::optional<Integer>& value) {
        const auto word = next();
        if (!word) return false;
        if (*word == kNone) {
            value.reset();
            return true;
        }
        Integer parsed{};
        const auto [end, error] =
            std::from_chars(word->data(), word->data() + word->size(), parsed);
        value = parsed;
        return error == std::errc() && end == word->data() + word->size();
    }
    // Read as unsigned and checked, so that a word such as "256" is rejected rather than cut down
    // to a byte.
    bool read(uint8_t& value) {
        unsigned wide = 0;
        if (!read(wide) || wide > 0xFF) return false;
        value = static_cast<uint8_t>(wide);
        return true;
    }
    // The test goes by the name users type, through blockTestNamed.
    bool read(BlockTest& test) {
        const auto word = next();
        const auto named = word ? blockTestNamed(*word) : std::nullopt;
        if (named) test = *named;
        return named.has_value();
    }
    template <typename Enum, size_t N>
    bool read(Enum& value, const std::string_view (&names)[N]) {
        const auto word = next();
        const auto named = word ? valueNamed<Enum>(names, *word) : std::nullopt;
        if (named) value = *named;
        return named.has_value();
    }
    bool read(std::string& text) {
        const auto word = next();
        const auto decoded = word ? unescaped(*word) : std::nullopt;
        if (decoded) text = *decoded;
        return decoded.has_value();
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

// Every record of a test carries the test's name and its run number, for example "address 2".
std::string testAndRun(BlockTest test, int32_t run) {
    return std::string(blockTestName(test)) + " " + std::to_string(run);
}

std::string line(const Started& record) {
    return "started " + testAndRun(record.test, record.run);
}

std::string line(const Reserved& record) {
    return "reserved " + testAndRun(record.test, record.run);
}

// The fields come in the order readRest reads them: kind, index, written byte, read byte, aliased
// index. For example: "failure run 1 differs 17 42 0 -".
std::string line(const Failure& record) {
    const BlockFailure& failure = record.failure;
    return "failure " + testAndRun(record.test, record.run) + " " +
           std::string(nameOf(kKindNames, failure.kind)) + " " + std::to_string(failure.index) +
           " " + std::to_string(failure.written) + " " + std::to_string(failure.read) + " " +
           number(failure.aliasOf);
}

std::string line(const Aliases& record) {
    return "aliases " + testAndRun(record.test, record.run) + " " + std::to_string(record.named) +
           " " + std::to_string(record.unnamed) + " " + number(record.commonDistance);
}

// When nothing was measured, all six figures are written as "-". The reader accepts that, or else
// six numbers, and never a mix.
std::string line(const Memory& record) {
    const MemoryFigures& figures = record.figures;
    const auto figure = [&figures](int64_t value) {
        return figures.measured ? std::to_string(value) : std::string(kNone);
    };
    return "memory " + testAndRun(record.test, record.run) + " " + figure(figures.size) + " " +
           figure(figures.duringRun) + " " + figure(figures.keptAfterFree) + " " +
           figure(figures.reservedAfterFree) + " " + figure(figures.perCycle) + " " +
           figure(figures.cycles);
}

std::string line(const Result& record) {
    return "result " + testAndRun(record.test, record.run) + " " +
           std::string(nameOf(kOutcomeNames, record.outcome)) + " " +
           std::to_string(record.failures) + " " + std::to_string(record.refusedStores) + " " +
           std::to_string(record.differingBytes) + " " + std::to_string(record.leftOut) + " " +
           std::to_string(record.indices) + " " + std::to_string(record.nanoseconds);
}

// The file, entry and reason are escaped, because a reason can hold spaces.
std::string line(const Unusable& record) {
    return "unusable " + std::string(nameOf(kUnusableNames, record.kind)) + " " +
           escaped(record.file) + " " + escaped(record.entry) + " " + escaped(record.reason);
}

std::string line(const Done&) {
    return "done";
}

std::string line(const Entries& record) {
    return "entries " + std::string(nameOf(kConventionNames, record.convention)) + " " +
           escaped(record.charAlocc) + " " + escaped(record.letData) + " " +
           escaped(record.getData) + " " + escaped(record.free);
}

std::string line(const Crashed& record) {
    return "crashed " + std::to_string(record.code) + " " + escaped(record.entry) + " " +
           std::to_string(record.index);
}

bool readRest(Words& words, Started& record) {
    return words.read(record.test) && words.read(record.run);
}

bool readRest(Words& words, Reserved& record) {
    return words.read(record.test) && words.read(record.run);
}

bool readRest(Words& words, Failure& record) {
    BlockFailure& failure = record.failure;
    return words.read(record.test) && words.read(record.run) &&
           words.read(failure.kind, kKindNames) && words.read(failure.index) &&
           words.read(failure.written) && words.read(failure.read) && words.read(failure.aliasOf);
}

bool readRest(Words& words, Aliases& record) {
    return words.read(record.test) && words.read(record.run) && words.read(record.named) &&
           words.read(record.unnamed) && words.read(record.commonDistance);
}

// The first figure decides whether the memory was measured, and each of the others must agree with
// it. If it was not measured, the fields other than measured keep their defaults.
bool readRest(Words& words, Memory& record) {
    std::optional<int64_t> figures[6];
    if (!words.read(record.test) || !words.read(record.run)) return false;
    for (auto& figure : figures) {
        if (!words.read(figure)) return false;
    }
    MemoryFigures& memory = record.figures;
    memory.measured = figures[0].has_value();
    for (const auto& figure : figures) {
        // Every figure, or none.
        if (figure.has_value() != memory.measured) return false;
    }
    if (!memory.measured) return true;
    // size and cycles must lie between 0 and INT32_MAX. The four memory figures are taken as they
    // are and may be negative.
    const auto count = [](int64_t figure, int32_t& value) {
        if (figure < 0 || figure > INT32_MAX) return false;
        value = static_cast<int32_t>(figure);
        return true;
    };
    memory.duringRun = *figures[1];
    memory.keptAfterFree = *figures[2];
    memory.reservedAfterFree = *figures[3];
    memory.perCycle = *figures[4];
    return count(*figures[0], memory.size) && count(*figures[5], memory.cycles);
}

bool readRest(Words& words, Result& record) {
    return words.read(record.test) && words.read(record.run) &&
           words.read(record.outcome, kOutcomeNames) && words.read(record.failures) &&
           words.read(record.refusedStores) && words.read(record.differingBytes) &&
           words.read(record.leftOut) && words.read(record.indices) &&
           words.read(record.nanoseconds);
}

bool readRest(Words& words, Unusable& record) {
    return words.read(record.kind, kUnusableNames) && words.read(record.file) &&
           words.read(record.entry) && words.read(record.reason);
}

bool readRest(Words&, Done&) {
    return true;
}

bool readRest(Words& words, Entries& record) {
    return words.read(record.convention, kConventionNames) && words.read(record.charAlocc) &&
           words.read(record.letData) && words.read(record.getData) && words.read(record.free);
}

bool readRest(Words& words, Crashed& record) {
    return words.read(record.code) && words.read(record.entry) && words.read(record.index);
}

// The word each kind of record starts with, in the order of the variant.
constexpr std::string_view kRecordNames[] = {"started",  "failure", "aliases", "result",
                                             "unusable", "done",    "entries", "crashed",
                                             "reserved", "memory"};
// Only the count is checked here. readRecord builds the alternative at position Kind from
// kRecordNames[Kind], so the order must also match the variant's.
static_assert(std::size(kRecordNames) == std::variant_size_v<Record>);

// Walks the variant's alternatives at compile time. At the one whose name matches, it
// default-constructs that alternative and fills it. An unknown name reaches Kind == variant_size
// and gives nothing.
template <size_t Kind = 0>
std::optional<Record> readRecord(std::string_view name, Words& words) {
    if constexpr (Kind == std::variant_size_v<Record>) {
        return std::nullopt;
    } else {
        if (name != kRecordNames[Kind]) return readRecord<Kind + 1>(name, words);
        std::variant_alternative_t<Kind, Record> record;
        if (!readRest(words, record) || !words.atEnd()) return std::nullopt;
        return record;
    }
}

}  // namespace

Result resultRecord(BlockTest test, int32_t run, const TestResult& result) {
    Result record{result, test, run};
    return record;
}

// One record per line. decodeAll splits at the newline.
std::string encode(const Record& record) {
    return std::visit([](const auto& alternative) { return line(alternative); }, record) + "\n";
}

// An empty key gives the unkeyed line. Reader::take reads keyed lines back through withoutKey with
// its own key_.
std::string encode(const Record& record, std::string_view key) {
    if (key.empty()) return encode(record);
    return keyedLine(key,
                     std::visit([](const auto& alternative) { return line(alternative); }, record));
}

// Takes one line without its newline. Its first word picks the kind of record.
std::optional<Record> decode(std::string_view text) {
    Words words(text);
    const auto name = words.next();
    if (!name) return std::nullopt;
    return readRecord(*name, words);
}

// Only lines ended by a newline are read, so a trailing partial line is left out. Lines that do
// not decode are skipped without notice.
std::vector<Record> decodeAll(std::string_view text) {
    std::vector<Record> records;
    for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
        if (auto record = decode(text.substr(0, end))) records.push_back(std::move(*record));
        text.remove_prefix(end + 1);
    }
    return records;
}

Reader::Reader(std::string key, std::vector<BlockTest> tests, int32_t repeat)
    : key_(std::move(key)), tests_(std::move(tests)), repeat_(repeat) {}

// The record is cleared first, so a rejected line never leaves the previous one in place. Lines
// that lack the key, fail to decode or come out of order are Foreign and leave the reader's state
// as it was.
Reader::Line Reader::take(std::string_view text, std::optional<Record>& record) {
    record.reset();
    if (text.empty()) return Line::Nothing;
    const auto unkeyed = withoutKey(key_, text);
    auto decoded = unkeyed ? decode(*unkeyed) : std::nullopt;
    if (!decoded || !inOrder(*decoded)) return Line::Foreign;
    follow(*decoded);
    record = std::move(decoded);
    return Line::Record;
}

namespace {

// The test and run that a record of a test's names.
template <typename Named>
bool names(const Record& record, BlockTest test, int32_t run) {
    const auto* named = std::get_if<Named>(&record);
    return named != nullptr && named->test == test && named->run == run;
}

}  // namespace

// Each listed test, repeat times over. For example, 2 tests repeated 3 times give 6 starts.
size_t Reader::testsToStart() const {
    return tests_.size() * static_cast<size_t>(repeat_);
}

// The tests cycle through the list, with runs counted from 1. For example, with tests {run,
// retention} and started 3, the next start is retention run 2.
Started Reader::startAt(size_t started) const {
    return {tests_[started % tests_.size()], static_cast<int32_t>(started / tests_.size() + 1)};
}

// Started is accepted only as the next expected start, with no test open and nothing stopped.
// Entries is accepted only before the first start. Unusable is accepted until the runs stop.
// Crashed is accepted until the end. Done is accepted only once no test is open and either the
// runs stopped or every test started. Any other record must belong to the open test.
bool Reader::inOrder(const Record& record) const {
    if (ended_) return false;
    if (const auto* started = std::get_if<Started>(&record)) {
        return !open_ && !stopped_ && started_ < testsToStart() && *started == startAt(started_);
    }
    if (std::holds_alternative<Entries>(record)) return started_ == 0 && !stopped_;
    if (std::holds_alternative<Unusable>(record)) return !stopped_;
    if (std::holds_alternative<Crashed>(record)) return true;
    if (std::holds_alternative<Done>(record)) {
        return !open_ && (stopped_ || started_ == testsToStart());
    }
    return open_ && ofOpenTest(record);
}

// Called only while a test is open, so started_ is at least 1 and started_ - 1 is the open test.
// Reserved, Aliases and Memory each come at most once, Aliases only for the address test and
// Memory only for the free test. Failure and Result may name the test any number of times.
bool Reader::ofOpenTest(const Record& record) const {
    const auto [test, run] = startAt(started_ - 1);
    if (names<Reserved>(record, test, run)) return !reserved_;
    if (names<Aliases>(record, test, run)) return !aliased_ && test == BlockTest::Address;
    if (names<Memory>(record, test, run)) return !memoryTold_ && test == BlockTest::Free;
    return names<Failure>(record, test, run) || names<Result>(record, test, run);
}

// A Started record clears the flags of the test before it. A Result closes the test, and a
// NotReserved outcome stops any further starts. Unusable both closes and stops. Crashed and Done
// end the stream, after which inOrder refuses every line.
void Reader::follow(const Record& record) {
    if (std::holds_alternative<Started>(record)) {
        ++started_;
        open_ = true;
        reserved_ = false;
        aliased_ = false;
        memoryTold_ = false;
    } else if (std::holds_alternative<Memory>(record)) {
        memoryTold_ = true;
    } else if (std::holds_alternative<Reserved>(record)) {
        reserved_ = true;
    } else if (std::holds_alternative<Aliases>(record)) {
        aliased_ = true;
    } else if (const auto* result = std::get_if<Result>(&record)) {
        open_ = false;
        if (result->outcome == TestResult::Outcome::NotReserved) stopped_ = true;
    } else if (std::holds_alternative<Unusable>(record)) {
        open_ = false;
        stopped_ = true;
    } else if (std::holds_alternative<Crashed>(record) || std::holds_alternative<Done>(record)) {
        ended_ = true;
    }
}

}  // namespace check::records
