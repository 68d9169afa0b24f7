# Fax page tests: libspandsp's T.4 transmitter codes the pages, libtiff
# writes the pages it reads.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FAX_PEERS REQUIRED IMPORTED_TARGET spandsp libtiff-4)
target_link_libraries(media_peer_test PRIVATE PkgConfig::FAX_PEERS)
