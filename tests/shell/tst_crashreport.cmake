# The program that crashes on request, run by the test as a process of its own.
add_executable(crash_helper ${CMAKE_CURRENT_SOURCE_DIR}/shell/crash_helper.cpp)
target_link_libraries(crash_helper PRIVATE tandrel_shell)
set_target_properties(crash_helper PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(tst_crashreport crash_helper)
target_compile_definitions(tst_crashreport PRIVATE CRASH_HELPER="$<TARGET_FILE:crash_helper>")
# Unoptimised, so that every crash_by_ function keeps a frame of its own.
target_compile_options(crash_helper PRIVATE -O0)
