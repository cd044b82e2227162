# Third-party libraries: Qt, libpq, unixODBC, OpenSSL and SLEEF from the system, DuckDB from
# third_party/duckdb (fetched by scripts/setup.sh).
set(CMAKE_AUTOMOC ON)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent Charts)
find_package(PostgreSQL REQUIRED)
find_package(ODBC REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Threads REQUIRED)
# The engine's exp, log, log1p, expm1 and pow, the same bits on every processor.
find_package(PkgConfig REQUIRED)
pkg_check_modules(Sleef REQUIRED IMPORTED_TARGET sleef>=3.5)

set(KIVO_DUCKDB_DIR ${CMAKE_SOURCE_DIR}/third_party/duckdb CACHE PATH "Folder holding lib/libduckdb.so and include/duckdb.h")
if(NOT EXISTS ${KIVO_DUCKDB_DIR}/lib/libduckdb.so OR NOT EXISTS ${KIVO_DUCKDB_DIR}/include/duckdb.h)
    message(FATAL_ERROR "DuckDB not found in ${KIVO_DUCKDB_DIR}; run scripts/setup.sh first.")
endif()
add_library(DuckDB::duckdb SHARED IMPORTED GLOBAL)
set_target_properties(DuckDB::duckdb PROPERTIES
    IMPORTED_LOCATION ${KIVO_DUCKDB_DIR}/lib/libduckdb.so
    IMPORTED_NO_SONAME ON
    INTERFACE_INCLUDE_DIRECTORIES ${KIVO_DUCKDB_DIR}/include)
# Binaries run from the build tree and find libduckdb.so beside the fetched copy.
list(APPEND CMAKE_BUILD_RPATH ${KIVO_DUCKDB_DIR}/lib)

enable_testing()
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)
