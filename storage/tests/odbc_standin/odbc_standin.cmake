# The stand-in SQL Server ODBC driver for the publishing tests: a shared library that the real
# unixODBC driver manager loads from a connection string's DRIVER= path. It links no driver
# manager itself, exports only the ODBC entry points and is never unloaded (it holds Qt data).
cmake_path(SET kivo_standin_root NORMALIZE ${CMAKE_CURRENT_LIST_DIR}/../../..)
add_library(kivo_odbc_standin MODULE
    ${CMAKE_CURRENT_LIST_DIR}/standin_driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/standin_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/standin_session.h
    ${CMAKE_CURRENT_LIST_DIR}/standin_sql.cpp
    ${CMAKE_CURRENT_LIST_DIR}/standin_sql.h
    ${kivo_standin_root}/storage/tests/support/standin_store.cpp
    ${kivo_standin_root}/core/file_io.cpp
    ${kivo_standin_root}/core/json_file.cpp)
target_include_directories(kivo_odbc_standin PRIVATE ${kivo_standin_root}
    $<TARGET_PROPERTY:ODBC::ODBC,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(kivo_odbc_standin PRIVATE Qt6::Core)
set_target_properties(kivo_odbc_standin PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(kivo_odbc_standin PRIVATE -Wl,-Bsymbolic -Wl,-z,nodelete)

# Every storage test knows where the driver is and is built after it.
get_property(kivo_storage_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
foreach(target IN LISTS kivo_storage_targets)
    if(target MATCHES "^kivo_storage_.*_test$")
        add_dependencies(${target} kivo_odbc_standin)
        target_compile_definitions(${target} PRIVATE
            KIVO_ODBC_STANDIN_DRIVER="$<TARGET_FILE:kivo_odbc_standin>")
    endif()
endforeach()
