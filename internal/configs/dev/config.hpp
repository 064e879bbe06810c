#pragma once
// The configuration record, loaded once per process from ./internal/configs/dev.
//  - Instance: the first call loads (under a run-once guard) and logs its failure; later calls
//    return the stored record, or the first call's failure, without touching the file.
//  - Load: one load from a given working directory, without the guard or the log lines (tests).
//
// The file is the first of config.json, config.toml, config.yaml, config.yml, config.properties,
// config.props, config.prop, config.hcl, config.tfvars, config.dotenv, config.env, config.ini and
// config that exists and is not a directory; whatever its name, it is read as YAML. Keys match
// without regard to letter case, the top-level keys "mongo.uri" and "mongo.database" stand for
// the nested ones, null counts as absent, and scalars become text (integers in decimal,
// fractional numbers in their shortest decimal form, true as "1", false as "0").

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "pkg/errs/errs.hpp"

namespace config {

struct MongoConfig {
    std::string URI;
    std::string Database;
};

struct Config {
    MongoConfig Mongo;
    std::string SecretKey;

    const std::string& GetSecretKey() const { return SecretKey; }
};

// Failure stages, so that Instance can write the matching log line.
enum class Stage { kRead, kDecode };

struct LoadError {
    Stage stage;
    errs::Error error;
};

namespace errors {
// Log line prefixes of Instance, followed by the failure's text.
inline constexpr std::string_view kUnableToRead = "unable to read config: ";
inline constexpr std::string_view kUnableToDecode = "unable to decode into struct: ";
// Prefix of a failure to parse the file, followed by the parser's message.
inline constexpr std::string_view kWhileParsing = "While parsing config: ";
}  // namespace errors

// Searches <workingDirectory>/internal/configs/dev (made absolute and cleaned), reads the file and
// decodes it. Failures: kRead for a missing or unreadable file or invalid YAML, kDecode for values
// of the wrong shape (every failed field listed, sorted).
std::expected<Config, LoadError> Load(const std::filesystem::path& workingDirectory);

// The process-wide record: Load(current working directory) on the first call, with a log line on
// failure; every later call returns the same record or the same failure. Safe from any thread.
errs::Result<const Config*> Instance();

}  // namespace config
