# Help, Tandrel Manual is offered on the page the build makes.
add_dependencies(tst_window_desktop tandrel_manpage)
