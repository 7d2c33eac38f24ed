// SPDX-License-Identifier: MIT
#include "check/blocktests/testrunner.h"

#ifndef _WIN32
#include "check/child/channelidentity.h"
#endif

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <limits>

#include "bench/calltrace.h"
#include "check/blocktests/runnerlibrary.h"
#include "check/blocktests/testrecords.h"
#include "check/child/channelkey.h"
#include "check/child/writeall.h"
#include "texts/fill.h"
#include "texts/texts.h"

namespace check {

namespace {

#ifndef _WIN32
// Encodes the record behind the channel key, so the parent's Reader can tell the runner's lines
// from anything the library writes to the same descriptor, and hands the whole line to writeAll in
// one call.
void writeRecord(int fd, const records::Record& record, std::string_view key) {
    writeAll(fd, records::encode(record, key));
}
#endif

// Accepts the text only when from_chars read all of it with no error and the value is at least
// lowest. For example, "12x" fails because parsing stops at the x, and "-1" against a lowest of 0
// fails on the bound. On "12x" the value may already hold 12, but the caller then gives up on the
// whole set of options.
template <typename Integer>
bool parseNumber(const std::string& text, Integer& value, Integer lowest) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= lowest;
}

// Counts each failure of the window's run on the trace's page before passing it on: the records
// stop at the report limit, and the watcher reads the counts there when the library ends the
// process before the run's result is sent.
class TalliedSink : public FailureSink {
public:
    explicit TalliedSink(FailureSink& next) : next_(next) {}
    // Counts every failure, including those past the report limit that RecordSink no longer sends.
    // A refused store counts as refused, and any other kind counts as a differing byte. The count
    // is raised before the failure is passed on.
    void failure(const BlockFailure& failure) override {
        bench::FailureTally& tally = bench::processTally();
        auto& count = failure.kind == BlockFailure::Kind::StoreRefused ? tally.refusedStores
                                                                       : tally.differingBytes;
        count.fetch_add(1, std::memory_order_relaxed);
        next_.failure(failure);
    }

private:
    FailureSink& next_;
};

// Says as soon as CharAlocc has reserved a test's block, and is the library in all else: the
// tests' loops call the entries it hands out directly, as they would the library's.
class ReservationTold : public blocklib::BlockLibrary {
public:
    ReservationTold(blocklib::BlockLibrary& library, const RecordSink::Send& send)
        : library_(library), send_(send) {}
    // Must be called before the test's first CharAlocc. Clearing told_ here gives each test, in
    // each run, its own Reserved record.
    void startTest(BlockTest test, int32_t run) {
        test_ = test;
        run_ = run;
        told_ = false;
    }
    // Once a test: the free test reserves a block in each of its cycles.
    int32_t CharAlocc(int32_t size) override {
        const int32_t reserved = library_.CharAlocc(size);
        // An answer of 0 means nothing was reserved, so no Reserved record is sent. Otherwise the
        // record goes out before CharAlocc returns, so it is on the channel before the test's
        // first store.
        if (reserved != 0 && !told_) {
            told_ = true;
            send_(records::Reserved{test_, run_});
        }
        return reserved;
    }
    int32_t LetData(int32_t index, int32_t value) override {
        return library_.LetData(index, value);
    }
    uint8_t GetData(int32_t index) override { return library_.GetData(index); }
    int32_t Free() override { return library_.Free(); }
    // These hand out the library's own entries, so loops that call them go around this wrapper;
    // only CharAlocc and the forwarding methods above pass through it.
    LetDataFn letDataEntry() override { return library_.letDataEntry(); }
    GetDataFn getDataEntry() override { return library_.getDataEntry(); }
    const std::filesystem::path& loadedFile() const override { return library_.loadedFile(); }

private:
    blocklib::BlockLibrary& library_;
    // Held by reference, so the Send must outlive this object; in runAll it is runAll's own
    // parameter.
    const RecordSink::Send& send_;
    BlockTest test_ = BlockTest::Run;
    int32_t run_ = 1;
    bool told_ = false;
};

// Repeats the whole list of tests repeat times. For each test it sends Started, then lets the
// tester and the reservation hook send Reserved and the failures, then sends the test's closing
// records. Memory is measured only when the free test is in the list. A test that reserves nothing
// ends all further runs and tests.
void runAll(const RunnerOptions& options, blocklib::BlockLibrary& binding,
            const RecordSink::Send& send) {
    ReservationTold told(binding, send);
    TestSettings settings = options.settings;
    settings.measureMemory = std::find(options.tests.begin(), options.tests.end(),
                                       BlockTest::Free) != options.tests.end();
    BlockTester tester(told, settings);
    // One sink per position in the list, so a test given twice keeps two separate report counts.
    std::vector<RecordSink> sinks(options.tests.size(), RecordSink(send, options.maxReports));
    for (int32_t run = 1; run <= options.repeat; ++run) {
        for (size_t at = 0; at < options.tests.size(); ++at) {
            const BlockTest test = options.tests[at];
            if (test == BlockTest::Run) {
                // Nothing called and nothing found yet, so that the watcher, which hears of the
                // start first, does not take the last run's calls and counts for this one's.
                bench::processTrace().enter(bench::Entry::None, 0);
                bench::processTally().clear();
            }
            // Started goes out before the hook and the sink are switched to this test, so every
            // record of the test follows its start.
            send(records::Started{test, run});
            told.startTest(test, run);
            sinks[at].startRun(test, run);
            // Only the run test's failures go through the tally; the other tests report to their
            // sinks directly.
            TalliedSink tallied(sinks[at]);
            const TestResult result =
                test == BlockTest::Run ? tester.run(test, tallied) : tester.run(test, sinks[at]);
            sendResultRecords(send, test, run, result);
            // With no block, no test can go on.
            if (result.outcome == TestResult::Outcome::NotReserved) return;
        }
    }
}

}  // namespace

// Sends at most limit_ failures and drops the rest. With a limit of 3, the fourth and later
// failures are dropped; with 0, none are sent.
void RecordSink::failure(const BlockFailure& failure) {
    if (sent_ >= limit_) return;
    ++sent_;
    send_(records::Failure{test_, run_, failure});
}

// Sends the address test's Aliases or the free test's Memory before the Result, the order in which
// the Reader accepts them.
void sendResultRecords(const RecordSink::Send& send, BlockTest test, int32_t run,
                       const TestResult& result) {
    if (test == BlockTest::Address) {
        send(records::Aliases{test, run, result.namedAliases, result.unnamedAliases,
                              result.commonDistance});
    }
    if (test == BlockTest::Free) send(records::Memory{test, run, result.memory});
    send(records::resultRecord(test, run, result));
}

// Arguments come in option and value pairs. The last value given for a repeated option wins, and
// an option that is not given keeps the RunnerOptions default. Both --tests and --library are
// required. The bounds are: size and max-reports at least 0, repeat at least 1, and the trace
// descriptor at least 0.
std::optional<RunnerOptions> parseRunnerArguments(const std::vector<std::string>& arguments,
                                                  std::string& error) {
    RunnerOptions options;
    bool testsGiven = false;
    bool libraryGiven = false;
    for (size_t at = 0; at < arguments.size(); ++at) {
        const std::string& option = arguments[at];
        // Checked before the value is taken; for example, a lone "--size" at the end fails with
        // kRunnerNoValue naming "--size".
        if (at + 1 >= arguments.size()) {
            error = texts::filled(texts::kRunnerNoValue, {option});
            return std::nullopt;
        }
        const std::string& value = arguments[++at];
        bool valid = true;
        if (option == "--tests") {
            const auto tests = parseBlockTests(value);
            valid = tests.has_value();
            if (valid) options.tests = *tests;
            testsGiven = true;
        } else if (option == "--library") {
            options.library = value;
            valid = !value.empty();
            libraryGiven = true;
        } else if (option == "--size") {
            valid = parseNumber(value, options.settings.size, 0);
        } else if (option == "--seed") {
            uint64_t seed = 0;
            valid = parseNumber(value, seed, uint64_t{0});
            options.settings.seed = seed;
        } else if (option == "--repeat") {
            valid = parseNumber(value, options.repeat, 1);
        } else if (option == "--max-reports") {
            valid = parseNumber(value, options.maxReports, int64_t{0});
        } else if (option == "--trace-fd") {
            int fd = 0;
            valid = parseNumber(value, fd, 0);
            options.traceFd = fd;
        } else if (option == "--trace-file") {
            options.traceFile = value;
            valid = !value.empty();
        } else if (option == "--library-output") {
            options.libraryOutput = value;
            valid = !value.empty();
        } else {
            error = texts::filled(texts::kRunnerUnknownOption, {option});
            return std::nullopt;
        }
        if (!valid) {
            error = texts::filled(texts::kRunnerBadValue, {option, value});
            return std::nullopt;
        }
    }
    // A bad or unknown option has already returned, so this is reached only when every pair was
    // valid.
    if (!testsGiven || !libraryGiven) {
        error = texts::kRunnerNeedsTestsAndLibrary;
        return std::nullopt;
    }
    return options;
}

// Loads the library, sends the Entries record when the library reports how its entries were found,
// then runs the tests. Any exception becomes a single Unusable record, and no test follows it.
void makeBlockTests(const RunnerOptions& options, RunnerLibrary& library,
                    const RecordSink::Send& send) {
    try {
        library.ensureLoaded();
        if (const auto entries = library.entriesFound()) send(*entries);
        runAll(options, library, send);
    } catch (const blocklib::BindingError& error) {
        // A BindingError naming the file means the file could not be loaded; any other missing
        // part counts as an entry not found.
        send(records::Unusable{error.missing() == blocklib::BindingError::Missing::File
                                   ? records::Unusable::Kind::FileNotLoaded
                                   : records::Unusable::Kind::EntryNotFound,
                               error.file(), error.entry(), error.reason()});
    } catch (const UnknownConvention& error) {
        send(records::Unusable{records::Unusable::Kind::UnknownConvention,
                               library.loadedFile().string(), error.entry(), error.what()});
    } catch (const std::exception& error) {
        // A library built in C++ may let an exception out of an entry.
        send(records::Unusable{records::Unusable::Kind::Exception, library.loadedFile().string(),
                               bench::entryName(bench::processTrace().last().entry), error.what()});
    } catch (...) {
        send(records::Unusable{records::Unusable::Kind::Exception, library.loadedFile().string(),
                               bench::entryName(bench::processTrace().last().entry),
                               "unknown exception"});
    }
}

#ifdef _WIN32
// Done is written after makeBlockTests returns, whether or not the tests ran to their end.
int runBlockTests(const RunnerOptions& options, const RecordWriter& write) {
    const std::string key = channelKeyOfProcess();
    RunnerLibrary library(options.library);
    makeBlockTests(options, library, [&write, &key](const records::Record& record) {
        write(records::encode(record, key));
    });
    write(records::encode(records::Done{}, key));
    return 0;
}
#else
int runBlockTests(const RunnerOptions& options, int recordFd) {
    const std::string key = channelKeyOfProcess();
    // Before the library is loaded, which may write to any small number as it loads.
    recordFd = moveOutOfReach(recordFd);
    // Records the descriptor after it has been moved and before the library loads, so intact()
    // compares against the channel the runner chose.
    const ChannelIdentity channel(recordFd);
    RunnerLibrary library(options.library);
    makeBlockTests(options, library, [recordFd, &key](const records::Record& record) {
        writeRecord(recordFd, record, key);
    });
    // A library that closed the channel, or put another file at its number, has cut the runner
    // off from its parent.
    if (!channel.intact()) return kChannelLostStatus;
    // Done is written only when the channel is still the parent's; when it is not, the parent sees
    // no done.
    writeRecord(recordFd, records::Done{}, key);
    return 0;
}
#endif

}  // namespace check
