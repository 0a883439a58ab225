# Runs the built program as a process.
add_dependencies(tst_startup tandrel)
