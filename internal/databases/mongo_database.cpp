#include "internal/databases/mongo_database.hpp"
