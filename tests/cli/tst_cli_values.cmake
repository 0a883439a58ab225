# Runs the built tandrel-cli as a process.
add_dependencies(tst_cli_values tandrel-cli)
target_compile_definitions(tst_cli_values PRIVATE TANDREL_CLI="$<TARGET_FILE:tandrel-cli>")
