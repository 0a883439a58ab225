# Builds the application object into the test so it can be inspected in-process.
target_sources(tst_application PRIVATE ${PROJECT_SOURCE_DIR}/app/tandrelapplication.cpp
    ${PROJECT_SOURCE_DIR}/app/tandrelapplication.h)
target_include_directories(tst_application PRIVATE ${PROJECT_SOURCE_DIR}/app)
target_link_libraries(tst_application PRIVATE tandrel_window)
