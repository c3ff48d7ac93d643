# Two Debian packages from one build (`cpack --preset deb`): parser, the
# window, and parser-cli, the headless command with the demo site.
# dpkg-shlibdeps computes the library dependencies of both.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parser)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Parser maintainers <parser@example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(PARSER_BUILD_APP)
  list(APPEND CPACK_COMPONENTS_ALL window)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE parser)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME parser)
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS parser-cli)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION
"collect picture links from photo search result pages
A window for collecting the addresses of pictures from a photo search
site. Type a query, a first and a last result page and a pause; the
program requests each page over plain HTTP, picks the picture links out
of it and lists them as http:// lines, which can be saved as a
Windows-1251 text file or cleared.

The headless command is in the parser-cli package.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME parser-cli)
set(CPACK_DEBIAN_CLI_DESCRIPTION
"collect picture links from photo search result pages (command line)
The headless companion of the parser window: parser-cli scrape requests
the result pages of one or many queries and prints one http:// line per
picture link, or JSON lines; long runs can retry, pause and go on where
an interrupted run stopped. parser-cli extract prints the picture links
found in saved pages.

Also holds parser-demo-site, a small site on the loopback interface that
serves result pages for trying both programs without the real site.")

include(CPack)
