# What `cmake --install` puts under the prefix, and the Debian package that CPack makes of it
# (`cpack -G DEB` in a build folder). Included after every program's folder, so that a program
# that exists in this tree is installed and one that does not is skipped.
include(GNUInstallDirs)

set(desktop_dir ${PROJECT_SOURCE_DIR}/desktop)
if(TARGET sitelark)
    install(TARGETS sitelark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The desktop entry's start: the program in the user's data folder. It finds `sitelark`
    # beside itself, so the two stay in one folder.
    install(PROGRAMS ${desktop_dir}/sitelark-desktop DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${desktop_dir}/sitelark.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${desktop_dir}/io.github.sitelark.sitelark.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(DIRECTORY ${desktop_dir}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/sitelark.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The command-line link checker, when this tree has it.
if(TARGET sitelark-check)
    install(TARGETS sitelark-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/sitelark-check.1)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/sitelark-check.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sitelark)
set(CPACK_PACKAGE_VENDOR "The Sitelark developers")
set(CPACK_PACKAGE_CONTACT "The Sitelark developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop link checker for web sites")
# The long description; CPack puts the summary above it and indents its lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sitelark crawls one web site from a seed URL with a pool of
worker threads and catalogues every link it finds (status code, content type,
depth, the page it was found on) in an SQLite file, with a live, filterable
table, an activity log and exports to CSV, JSON, TXT and PDF.
.
sitelark-check is the same crawl from the command line, for scripts and CI
jobs: it checks a site, a folder of its files, a list of URLs or a sitemap,
writes HTML, Markdown, CSV, JSON and JUnit reports and GitHub Actions
annotations, and exits with a status a script can act on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link come from dpkg-shlibdeps; Qt's platform plugins, which Qt loads
# at run time, are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# xdg-open opens links in the default browser; xvfb-run starts the window without a desktop.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb, xauth, sqlite3")
include(CPack)
