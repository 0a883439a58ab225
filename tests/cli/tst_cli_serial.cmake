# Runs the built tandrel-cli as a process.
add_dependencies(tst_cli_serial tandrel-cli)
target_compile_definitions(tst_cli_serial PRIVATE TANDREL_CLI="$<TARGET_FILE:tandrel-cli>")
