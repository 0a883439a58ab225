# Opens the plot, whose module must be built, and looks at what the library draws.
add_dependencies(tst_plotdock tandrel_plot)
target_link_libraries(tst_plotdock PRIVATE ${TANDREL_QCUSTOMPLOT})
