# The fax tests against libspandsp's T.38 terminal, the calling fax: linked
# into the peer tests only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FAX_SPANDSP REQUIRED IMPORTED_TARGET spandsp)
target_link_libraries(media_peer_test PRIVATE PkgConfig::FAX_SPANDSP)
