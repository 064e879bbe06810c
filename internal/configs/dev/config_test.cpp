/*
 * Tests Load against throwaway working directories, each holding internal/configs/dev. The cases
 * cover which candidate file wins, how keys and scalars decode, and which stage and exact message
 * each failure gets, including how the searched directory is quoted. Instance keeps its first
 * result for the whole process and reads the current directory, so it is tested only inside
 * death-test child processes. Each child changes directory, calls Instance repeatedly while it
 * rewrites or removes the file, and reports through its exit code and its standard error.
 */
#include "internal/configs/dev/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace config {
namespace {

namespace fs = std::filesystem;

// A scratch working directory holding internal/configs/dev, removed afterwards.
class ScratchDir {
 public:
    // mkdtemp fills in the XXXXXX in place, which needs the writable buffer of pattern, and
    // creates a unique directory under the system temp directory.
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "config-test-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(Dir());
    }
    // Errors are ignored so that cleanup never throws from the destructor.
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A copy would remove the same directory twice.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const fs::path& Root() const { return root_; }
    fs::path Dir() const { return root_ / "internal" / "configs" / "dev"; }

    // The temporary stream writes the exact bytes, replaces any file of that name, and closes at
    // the end of the statement, so the file is complete before the next Load.
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(Dir() / name, std::ios::binary) << content;
    }

 private:
    fs::path root_;
};

struct Want {
    std::string uri;
    std::string database;
    std::string secret;
};

// A failed ASSERT returns from this helper only and prints the load failure. GetSecretKey is
// checked alongside the field it returns.
void ExpectConfig(const std::expected<Config, LoadError>& got, const Want& want) {
    ASSERT_TRUE(got.has_value()) << got.error().error.message;
    EXPECT_EQ(got->Mongo.URI, want.uri);
    EXPECT_EQ(got->Mongo.Database, want.database);
    EXPECT_EQ(got->SecretKey, want.secret);
    EXPECT_EQ(got->GetSecretKey(), want.secret);
}

// Which file the search picks, and how a directory under a candidate's name is treated.
TEST(LoadTest, PicksFirstExistingCandidate) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> dirs;
        std::string secret;
    };
    // Cases: config.yml alone; config.json ahead of config.yaml, with JSON's file parsed as YAML;
    // a directory named config.yaml skipped; config.ini ahead of the bare config; names differing
    // in case or suffix never taken.
    const std::vector<Case> cases = {
        {"only config.yml", {{"config.yml", "secretkey: yml"}}, {}, "yml"},
        {"json before yaml, read as YAML",
         {{"config.yaml", "secretkey: yaml"}, {"config.json", "secretkey: json\n"}},
         {},
         "json"},
        {"directory config.yaml passed over", {{"config.yml", "secretkey: yml"}}, {"config.yaml"}, "yml"},
        {"bare config only as the last resort",
         {{"config", "secretkey: bare"}, {"config.ini", "secretkey: ini"}},
         {},
         "ini"},
        {"bare config alone", {{"config", "secretkey: bare"}}, {}, "bare"},
        {"other names ignored",
         {{"Config.yaml", "secretkey: upper"}, {"config.yaml.bak", "x"}, {"config", "secretkey: ok"}},
         {},
         "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        for (const auto& [name, content] : c.files) {
            scratch.Write(name, content);
        }
        for (const auto& d : c.dirs) {
            fs::create_directory(scratch.Dir() / d);
        }
        // Only secretkey is set in these files, so both Mongo fields must stay empty.
        ExpectConfig(Load(scratch.Root()), {"", "", c.secret});
    }
}

// Catches a wrong candidate order: each of the thirteen wins once the ones ahead of it are gone.
TEST(LoadTest, CandidateOrderIsFixed) {
    // Kept in step with kCandidates by hand.
    const std::vector<std::string> order = {
        "config.json",  "config.toml", "config.yaml", "config.yml",    "config.properties",
        "config.props", "config.prop", "config.hcl",  "config.tfvars", "config.dotenv",
        "config.env",   "config.ini",  "config",
    };
    ScratchDir scratch;
    // Written in reverse so that no order of creation can pass for the search order.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // Each file's secret is its own name, so the loaded value shows which file was read.
        scratch.Write(*it, "secretkey: '" + *it + "'");
    }
    for (const auto& name : order) {
        SCOPED_TRACE(name);
        // The winner is removed after each check, so the next name in the list must win next.
        ExpectConfig(Load(scratch.Root()), {"", "", name});
        fs::remove(scratch.Dir() / name);
    }
}

TEST(LoadTest, DecodesKeysAndScalars) {
    struct Case {
        std::string name;
        std::string yaml;
        Want want;
    };
    // The cases cover case-blind keys, dotted keys standing in for nested ones, nested beating
    // dotted unless null, null and empty values as absent, unknown keys ignored, quoted or tagged
    // scalars kept as text, aliases, and merge keys where own keys and the first merged mapping
    // win.
    const std::vector<Case> cases = {
        {"lower-case keys", "mongo:\n  uri: u\n  database: d\nsecretkey: s\n", {"u", "d", "s"}},
        {"keys in any case", "Mongo:\n  URI: u\n  DataBase: d\nSECRETKEY: s\n", {"u", "d", "s"}},
        {"dotted top-level keys", "mongo.uri: u\nMongo.Database: d\n", {"u", "d", ""}},
        {"nested key wins over dotted", "mongo.uri: dotted\nmongo: {uri: nested}\n", {"nested", "", ""}},
        {"dotted fills what nested leaves null",
         "mongo: {uri: ~, database: d}\nmongo.uri: dotted\n",
         {"dotted", "d", ""}},
        {"null counts as absent", "mongo: ~\nsecretkey: null\n", {}},
        {"empty value is null", "mongo:\nsecretkey:\n", {}},
        {"empty file", "", {}},
        {"comments only", "# nothing here\n", {}},
        {"unknown keys ignored at every level",
         "other: {x: [1, {y: 2}]}\nmongo: {uri: u, extra: [a]}\nsecretkey: s\nsecret: t\n",
         {"u", "", "s"}},
        {"quoted texts kept as written",
         "mongo: {uri: 'true', database: \"0x10\"}\nsecretkey: \"1.50\"\n",
         {"true", "0x10", "1.50"}},
        {"explicit string tag", "secretkey: !!str 007\n", {"", "", "007"}},
        {"block scalar", "secretkey: |\n  line\n", {"", "", "line\n"}},
        {"anchors and aliases", "a: &k shared\nsecretkey: *k\n", {"", "", "shared"}},
        {"merge key, own keys win",
         "base: &b {URI: merged, Database: d}\nmongo:\n  uri: own\n  <<: *b\n",
         {"own", "d", ""}},
        {"merge list, first wins",
         "a: &a {secretkey: first}\nb: &b {secretkey: second}\n<<: [*a, *b]\n",
         {"", "", "first"}},
        {"quoted << is a plain key", "\"<<\": {secretkey: x}\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        scratch.Write("config.yaml", c.yaml);
        // Always config.yaml, so only decoding varies between cases.
        ExpectConfig(Load(scratch.Root()), c.want);
    }
}

// Unquoted numbers and booleans become text: integers in decimal, floats in shortest decimal form.
TEST(LoadTest, ConvertsScalarsToText) {
    // Pairs of plain YAML and the expected text. Integers past 64 bits stay in decimal, hex and
    // octal become decimal, floats take their shortest fixed form, only three boolean spellings
    // convert, and other words stay as written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12345", "12345"},
        {"-42", "-42"},
        {"+7", "7"},
        {"007", "7"},
        {"-0", "0"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"0x1F", "31"},
        {"0o17", "15"},
        {"1.50", "1.5"},
        {"1.0", "1"},
        {"0.1", "0.1"},
        {".5", "0.5"},
        {"-2.5e-3", "-0.0025"},
        {"1e3", "1000"},
        {"1E21", "1000000000000000000000"},
        {"true", "1"},
        {"True", "1"},
        {"TRUE", "1"},
        {"false", "0"},
        {"FALSE", "0"},
        {"tRUE", "tRUE"},
        {"yes", "yes"},
        {"off", "off"},
        {"1_000", "1_000"},
        {"0x", "0x"},
        {"1.2.3", "1.2.3"},
        {"12abc", "12abc"},
        {".inf", "+Inf"},
        {"-.Inf", "-Inf"},
        {".NaN", "NaN"},
    };
    for (const auto& [yaml, text] : cases) {
        SCOPED_TRACE(yaml);
        ScratchDir scratch;
        // The same scalar goes under secretkey and under the nested database key, so both decoding
        // paths see it.
        scratch.Write("config.yaml", "secretkey: " + yaml + "\nmongo: {database: " + yaml + "}\n");
        ExpectConfig(Load(scratch.Root()), {"", text, text});
    }
}

TEST(LoadTest, ReportsFailures) {
    struct Case {
        std::string name;
        // prefixOnly checks just the start of the message, for yaml-cpp's own text, whose rest the
        // test does not pin down.
        std::optional<std::string> yaml;  // none: no file at all
        Stage stage;
        std::string text;
        bool prefixOnly = false;
    };
    // Decode failures must list every bad field, sorted, with map keys lower-cased even inside
    // lists. Read failures cover invalid YAML, a bad merge value, a non-mapping top level, a
    // self-referencing alias and exponential alias growth.
    const std::vector<Case> cases = {
        {"mongo as text", "mongo: mongodb://x\n", Stage::kDecode,
         "1 error(s) decoding:\n\n* 'Mongo' expected a map, got 'string'"},
        {"mongo as list", "mongo: [a]\n", Stage::kDecode,
         "1 error(s) decoding:\n\n* 'Mongo' expected a map, got 'list'"},
        {"mongo as number", "mongo: 5\n", Stage::kDecode,
         "1 error(s) decoding:\n\n* 'Mongo' expected a map, got 'int'"},
        {"every failed field, sorted, keys lower-cased inside lists",
         "secretkey: {Key: 1, k2: [x, true]}\nmongo:\n  uri: [{A: b}, 2.50]\n  database: {}\n",
         Stage::kDecode,
         "3 error(s) decoding:\n\n"
         "* 'Mongo.Database' expected type 'string', got unconvertible type 'map', value: '{}'\n"
         "* 'Mongo.URI' expected type 'string', got unconvertible type 'list', value: '[{a: b}, 2.5]'\n"
         "* 'SecretKey' expected type 'string', got unconvertible type 'map', value: '{key: 1, k2: [x, "
         "true]}'"},
        {"text mongo and failed dotted key", "mongo: x\nmongo.uri: [1]\nsecretkey: ok\n", Stage::kDecode,
         "2 error(s) decoding:\n\n"
         "* 'Mongo' expected a map, got 'string'\n"
         "* 'Mongo.URI' expected type 'string', got unconvertible type 'list', value: '[1]'"},
        {"invalid YAML", "mongo: [\n", Stage::kRead, "While parsing config: yaml-cpp: error at line ", true},
        {"merge of a text", "<<: text\n", Stage::kRead,
         "While parsing config: line 1, column 5: a merge key (<<) needs a mapping or a list of mappings"},
        {"top level is a list", "- a\n- b\n", Stage::kRead,
         "While parsing config: line 1, column 1: the top level of the document is not a mapping"},
        {"top level is a text", "just text\n", Stage::kRead,
         "While parsing config: line 1, column 1: the top level of the document is not a mapping"},
        // Catches endless recursion on an alias that points into its own anchor.
        {"alias inside its own anchor", "a: &x [*x]\nsecretkey: s\n", Stage::kRead,
         "While parsing config: aliases nest the document too deeply"},
        // Catches exponential expansion of aliases.
        {"alias bomb",
         "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
         "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
         "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
         "g: &g [*f, *f, *f, *f, *f, *f, *f, *f, *f, *f]\n",
         Stage::kRead, "While parsing config: aliases expand the document beyond 1000000 nodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        if (c.yaml) {
            scratch.Write("config.yaml", *c.yaml);
        }
        // Each case gets a fresh scratch directory, so no file carries over from the one before.
        auto got = Load(scratch.Root());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().stage, c.stage);
        if (c.prefixOnly) {
            EXPECT_THAT(got.error().error.message, testing::StartsWith(c.text));
        } else {
            EXPECT_EQ(got.error().error.message, c.text);
        }
    }
}

// The searched directory is named absolute and cleaned, in the quoted form.
TEST(LoadTest, NotFoundNamesAbsoluteCleanDirectory) {
    ScratchDir scratch;
    fs::create_directory(scratch.Root() / "sub");
    // The working directory is given with "..", "." and a trailing separator, which Load must
    // clean away.
    const fs::path messy = scratch.Root() / "sub" / ".." / "." / "";
    // The expected directory is computed the same way Load computes it, made absolute and then
    // normalized.
    const auto root = fs::absolute(scratch.Root()).lexically_normal().string();

    auto got = Load(messy);

    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().stage, Stage::kRead);
    EXPECT_EQ(got.error().error.message,
              "Config File \"config\" Not Found in \"[" + root + "/internal/configs/dev]\"");
}

TEST(LoadTest, NotFoundQuotesSpecialCharacters) {
    ScratchDir scratch;
    const fs::path odd = scratch.Root() / "a\"b\\c\td";
    fs::create_directory(odd);

    auto got = Load(odd);

    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().error.message, "Config File \"config\" Not Found in \"[" + scratch.Root().string() +
                                             "/a\\\"b\\\\c\\td/internal/configs/dev]\"");
}

// A candidate that exists but cannot be opened is a read failure with the system's text, not
// passed over (a socket: open fails even for root).
TEST(LoadTest, UnopenableFileIsReadFailure) {
    ScratchDir scratch;
    scratch.Write("config.yml", "secretkey: later\n");
    const fs::path path = scratch.Dir() / "config.yaml";
    // A bound socket at config.yaml comes ahead of config.yml in the search order, so FindFile
    // takes it and open fails with ENXIO, which is the C library's "No such device or address".
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit sun_path. addr is zero-filled, so the copied path stays terminated.
    ASSERT_LT(path.string().size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.string().size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);

    // The socket file itself stays on disk until the scratch directory is removed.
    auto got = Load(scratch.Root());
    ::close(fd);

    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().stage, Stage::kRead);
    EXPECT_EQ(got.error().error.message, "open " + path.string() + ": No such device or address");
}

// Instance changes the process's working directory in a child process only (death-test fork).
class InstanceTest : public testing::Test {
 protected:
    // Counts newline characters, used to compare how many lines a child wrote.
    static int LinesOf(const std::string& s) { return static_cast<int>(std::ranges::count(s, '\n')); }
};

// Catches a reload: after a successful load, changing or removing the file changes nothing.
TEST_F(InstanceTest, KeepsFirstRecordWhenFileChanges) {
    ScratchDir scratch;
    scratch.Write("config.yaml", "secretkey: first\n");
    // Runs in the death-test child, so the chdir and Instance's stored record never reach the test
    // process. Exit 3 means chdir failed; exit 2 means a result differed.
    auto run = [&] {
        if (::chdir(scratch.Root().c_str()) != 0) {
            std::exit(3);
        }
        auto first = Instance();
        scratch.Write("config.yaml", "secretkey: second\n");
        auto second = Instance();
        fs::remove(scratch.Dir() / "config.yaml");
        auto third = Instance();
        // Comparing the pointers proves all three calls returned the same stored record.
        const bool same = first && second && third && *first == *second && *second == *third &&
                          (*first)->GetSecretKey() == "first";
        std::exit(same ? 0 : 2);
    };
    // A successful load must leave the child's standard error empty.
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), testing::IsEmpty());
}

// The failure's log line is written once, by the first call; later calls return the same failure.
TEST_F(InstanceTest, LogsFailureOnceAndKeepsIt) {
    struct Case {
        std::string name;
        std::optional<std::string> yaml;
        std::string line;
    };
    // The missing-file case gives only the fixed start of its line, since the path after it varies
    // with the scratch directory.
    const std::vector<Case> cases = {
        {"missing file", std::nullopt, "unable to read config: Config File \"config\" Not Found in \"["},
        {"bad shape", "mongo: x\n",
         "unable to decode into struct: 1 error(s) decoding:\n\n* 'Mongo' expected a map, got 'string'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        if (c.yaml) {
            scratch.Write("config.yaml", *c.yaml);
        }
        auto run = [&] {
            if (::chdir(scratch.Root().c_str()) != 0) {
                std::exit(3);
            }
            auto first = Instance();
            scratch.Write("config.yaml", "secretkey: fixed\n");
            auto second = Instance();
            // Both calls must fail with the same message, even though the file was fixed in
            // between.
            const bool same = !first && !second && first.error().message == second.error().message;
            std::exit(same ? 0 : 2);
        };
        // The expected line count is the newlines in c.line, plus one when c.line does not end
        // with its own. A count that matches shows the failure was logged only once. For example,
        // the bad-shape line holds three newlines, ending with one, so the output must have
        // exactly three.
        const int lines = LinesOf(c.line) + (c.line.ends_with('\n') ? 0 : 1);
        EXPECT_EXIT(
            run(), testing::ExitedWithCode(0),
            testing::AllOf(testing::HasSubstr(c.line), testing::ResultOf(LinesOf, testing::Eq(lines))));
    }
}

}  // namespace
}  // namespace config
