#pragma once
// The configuration record, loaded once per process from ./internal/configs/dev.
//  - Instance: the first call loads (under a run-once guard) and logs its failure; later calls
//    return the stored record without touching the file.
//  - Load: one load from a given working directory, without the guard or the log lines (tests).

#include <filesystem>
#include <string>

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

std::expected<Config, LoadError> Load(const std::filesystem::path& workingDirectory);

errs::Result<const Config*> Instance();

}  // namespace config
