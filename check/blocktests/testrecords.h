// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check/blocktests/blocktests.h"
#include "check/child/channelkey.h"

// What harnox-test-runner tells the process that started it, one record a line on descriptor 3,
// each written whole as soon as it is known, so that what came before a crash is kept. Free of
// Qt, so that the runner and harnox-check share the encoder and the decoder.
//
// A line is words separated by one space; numbers are plain decimal, "-" where there is none.
// Texts are percent-encoded: each byte below 0x21, 0x7F and "%" as %XX (hexadecimal, upper case),
// an empty text as "-" and the text "-" as %2D. Runs are counted from 1.
//
//   started TEST RUN
//   reserved TEST RUN
//   failure TEST RUN refused|differs INDEX WRITTEN READ ALIAS
//   aliases TEST RUN NAMED UNNAMED DISTANCE
//   memory TEST RUN SIZE DURING_RUN KEPT_AFTER_FREE RESERVED_AFTER_FREE PER_CYCLE CYCLES
//   result TEST RUN completed|not_reserved FAILURES REFUSED DIFFERING LEFT_OUT INDICES NANOSECONDS
//   unusable file|entry|exception|convention FILE ENTRY REASON
//   entries platform|cdecl|stdcall CHARALOCC LETDATA GETDATA FREE
//   crashed CODE ENTRY INDEX
//   done
//
// TEST is a test's name (run, retention, free, address, shuffled, guard). reserved: CharAlocc has
// just reserved the test's block; said at once, so that a copy of the process that the library made
// there is heard before either copy could end its work, and the log says that the block was
// reserved where the run in this process says it. failure: one of the first
// failures, as many as the runner was asked to send; ALIAS is the index whose value the address
// test found there. aliases: the address test's, before its result: how many failures named
// another index and how many could not, and the distance at which all those named point to the
// same place. memory: the free test's, before its result: what it measured of the process's
// memory, in bytes (see MemoryFigures), "-" for each where it could not be read. result: the
// counts, exact; FAILURES are, for the run (and guard), its refused stores and differing bytes,
// REFUSED and DIFFERING; for the others, the indices that did not give back what they were given,
// LEFT_OUT being those whose store was refused; NANOSECONDS are the test's own calls (for
// retention, its read-back). After a result not_reserved (CharAlocc answered 0) no test follows.
// unusable: the library file could not be loaded, an entry could not be found (FILE, ENTRY and the
// loader's REASON), or an entry let an exception out (ENTRY being the one called last), or the
// calling convention of a 32-bit Windows library could not be told (ENTRY being the one it was
// tried on); no test follows. entries: where a library's entries may go by other names and
// conventions (a Windows DLL's), the convention they were found to use and the name each was found
// under, before the first test. crashed: a Windows runner's, as the process ends on a fault in the
// library: the exception's CODE (0xC0000005 for an access violation, in decimal) and the entry and
// index being called; nothing follows. done: the runner ended normally, with the last record it had
// to write; a process that ends without it was ended by the library.
namespace check::records {

struct Started {
    BlockTest test = BlockTest::Run;
    int32_t run = 1;
    bool operator==(const Started&) const = default;
};

struct Failure {
    BlockTest test = BlockTest::Run;
    int32_t run = 1;
    BlockFailure failure;
    bool operator==(const Failure& other) const {
        return test == other.test && run == other.run && failure.kind == other.failure.kind &&
               failure.index == other.failure.index && failure.written == other.failure.written &&
               failure.read == other.failure.read && failure.aliasOf == other.failure.aliasOf;
    }
};

struct Aliases {
    BlockTest test = BlockTest::Address;
    int32_t run = 1;
    int64_t named = 0;
    int64_t unnamed = 0;
    std::optional<int64_t> commonDistance;
    bool operator==(const Aliases&) const = default;
};

struct Memory {
    BlockTest test = BlockTest::Free;
    int32_t run = 1;
    MemoryFigures figures;
    bool operator==(const Memory&) const = default;
};

// A test's result: its counts, for the test and the run. The address test's aliases come in a
// record of their own.
struct Result : TestCounts {
    BlockTest test = BlockTest::Run;
    int32_t run = 1;
    bool operator==(const Result&) const = default;
};

struct Unusable {
    enum class Kind : uint8_t { FileNotLoaded, EntryNotFound, Exception, UnknownConvention };
    Kind kind = Kind::FileNotLoaded;
    std::string file;
    std::string entry;
    std::string reason;
    bool operator==(const Unusable&) const = default;
};

struct Done {
    bool operator==(const Done&) const = default;
};

// How a library's entries were found: the platform's one convention (64-bit and Linux libraries),
// or, for a 32-bit Windows library, cdecl or __stdcall; and the name each entry was found under.
struct Entries {
    enum class Convention : uint8_t { Platform, Cdecl, Stdcall };
    Convention convention = Convention::Platform;
    std::string charAlocc;
    std::string letData;
    std::string getData;
    std::string free;
    bool operator==(const Entries&) const = default;
};

struct Crashed {
    uint32_t code = 0;
    std::string entry;
    int32_t index = 0;
    bool operator==(const Crashed&) const = default;
};

struct Reserved {
    BlockTest test = BlockTest::Run;
    int32_t run = 1;
    bool operator==(const Reserved&) const = default;
};

using Record = std::variant<Started, Failure, Aliases, Result, Unusable, Done, Entries, Crashed,
                            Reserved, Memory>;

// The result record of a test's result.
Result resultRecord(BlockTest test, int32_t run, const TestResult& result);

// The record as one line, with its line feed.
std::string encode(const Record& record);
// The record as the runner writes it on a channel it shares with a library: after the channel's
// key, and beginning with a line feed (see check/child/channelkey.h). Without a key, encode's.
std::string encode(const Record& record, std::string_view key);
// One line, without its line feed; nothing when it is no record.
std::optional<Record> decode(std::string_view line);
// Every whole line of text that is a record, in order. A last line with no line feed was cut
// short by the end of the process that wrote it, and is left out.
std::vector<Record> decodeAll(std::string_view text);

// The parent's end of one child's channel. A line is taken as a record only when it is a whole,
// well-formed record of this child's, with its key, in the order the runner writes them: for
// each run of the tests, each test in the order given, its start, the reservation of its block,
// its failures, the address test's aliases or the free test's memory, and its result; the entries
// found before all that, an unusable library (or a result not_reserved) ending the tests, and done
// last. Any other line on the channel is none of the runner's: the library wrote it there.
class Reader {
public:
    Reader(std::string key, std::vector<BlockTest> tests, int32_t repeat);

    enum class Line : uint8_t {
        Record,   // the runner's record, in its place
        Nothing,  // an empty line, which ends whatever came before a record
        Foreign,  // a line the library wrote
    };
    // A line without its line feed; record holds the record when it is one.
    Line take(std::string_view line, std::optional<Record>& record);

private:
    bool inOrder(const Record& record) const;
    // A record of the test in progress, in its place there.
    bool ofOpenTest(const Record& record) const;
    size_t testsToStart() const;
    // The start that comes after the given number of them.
    Started startAt(size_t started) const;
    void follow(const Record& record);

    std::string key_;
    std::vector<BlockTest> tests_;
    int32_t repeat_;
    size_t started_ = 0;  // tests started, over every run
    bool open_ = false;   // the last test started has no result yet
    bool reserved_ = false;
    bool aliased_ = false;
    bool memoryTold_ = false;
    bool stopped_ = false;  // no test may follow: the library was unusable, or reserved nothing
    bool ended_ = false;    // nothing may follow
};

}  // namespace check::records
