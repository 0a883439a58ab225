# Runs the built tandrel-cli as a process.
add_dependencies(tst_cli_progress tandrel-cli)
target_compile_definitions(tst_cli_progress PRIVATE TANDREL_CLI="$<TARGET_FILE:tandrel-cli>")
