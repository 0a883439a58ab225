# Opens the plot, whose module must be built; links no plotting library of its own.
add_dependencies(tst_plot_module tandrel_plot)
