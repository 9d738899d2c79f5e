# What `cmake --install` puts under the prefix, and the Debian packages that CPack makes of it
# (`cpack -G DEB` in a build folder): `sitelark-check`, the checker, which links no Qt, and
# `sitelark`, the window. Included after every program's folder, so that a program that exists
# in this tree is installed and one that does not is skipped.
include(GNUInstallDirs)

set(desktop_dir ${PROJECT_SOURCE_DIR}/desktop)
set(package_files ${PROJECT_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${package_files})

# `gzip -9n` of `source` into the build folder (no name or time stamp inside, so that the same
# source gives the same bytes), redone when the source changes; the compressed path goes to
# `out_var`.
function(sitelark_gzip source name out_var)
    set(out ${package_files}/${name}.gz)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${out} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip ${source}: ${status}")
    endif()
    set(${out_var} ${out} PARENT_SCOPE)
endfunction()

sitelark_gzip(${desktop_dir}/debian/changelog changelog.Debian changelog_gz)
# What each package's documentation folder holds, as Debian asks of every package.
function(sitelark_package_docs component package)
    install(FILES ${changelog_gz} ${desktop_dir}/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

if(TARGET sitelark)
    install(TARGETS sitelark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
    # The desktop entry's start: the program in the user's data folder. It finds `sitelark`
    # beside itself, so the two stay in one folder.
    install(PROGRAMS ${desktop_dir}/sitelark-desktop DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT window)
    install(FILES ${desktop_dir}/sitelark.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT window)
    install(FILES ${desktop_dir}/io.github.sitelark.sitelark.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT window)
    install(DIRECTORY ${desktop_dir}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
        COMPONENT window)
    sitelark_gzip(${PROJECT_SOURCE_DIR}/docs/sitelark.1 sitelark.1 page)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
    # sitelark-desktop is the same window: its page is the window's.
    file(CREATE_LINK sitelark.1.gz ${package_files}/sitelark-desktop.1.gz SYMBOLIC)
    install(FILES ${package_files}/sitelark-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT window)
    sitelark_package_docs(window sitelark)
endif()

# The command-line link checker, when this tree has it.
if(TARGET sitelark-check)
    install(TARGETS sitelark-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT checker)
    sitelark_gzip(${PROJECT_SOURCE_DIR}/docs/sitelark-check.1 sitelark-check.1 page)
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT checker)
    sitelark_package_docs(checker sitelark-check)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME sitelark)
set(CPACK_PACKAGE_VENDOR "The Sitelark developers")
set(CPACK_PACKAGE_CONTACT "The Sitelark developers <sitelark@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# 1.0-1: the first Debian build of release 1.0 (changelog.Debian says the same).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE sitelark)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link come from dpkg-shlibdeps; Qt's platform plugins, which Qt loads
# at run time, are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_CHECKER_PACKAGE_NAME sitelark-check)
# The first line of each description is its summary; CPack indents the rest.
set(CPACK_DEBIAN_CHECKER_DESCRIPTION "command-line link checker for web sites
sitelark-check crawls one web site from a seed URL with a pool of worker
threads, or checks a folder of its files, a list of URLs or a sitemap, and
catalogues every link in an SQLite file. It writes HTML, Markdown, CSV, JSON
and JUnit reports and GitHub Actions annotations, and exits with a status a
script or a CI job can act on. It needs no display and no Qt.
.
The desktop window that reads the same catalogue is in the package sitelark.")
set(CPACK_DEBIAN_CHECKER_PACKAGE_SUGGESTS "sitelark, sqlite3")

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME sitelark)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "desktop link checker for web sites
Sitelark crawls one web site from a seed URL with a pool of worker threads
and catalogues every link it finds (status code, content type, depth, the
page it was found on) in an SQLite file, with a live, filterable table, an
activity log and exports to CSV, JSON, TXT and PDF.
.
The same crawl from the command line, for scripts and CI jobs, is
sitelark-check, in its own package without Qt.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The checker for scripts; xdg-open opens links in the default browser; xvfb-run starts the
# window without a desktop.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "sitelark-check, xdg-utils")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SUGGESTS "xvfb, xauth, sqlite3")
include(CPack)
