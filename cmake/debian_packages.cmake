# CPack's DEB generator: one package per install component. Whatever a
# folder installs in a component lands in that package (the HTTPS host, say,
# in ledgerhub). Dependencies come from dpkg-shlibdeps, plus what the
# programs run or load by name.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ledgerhub ratebook patchfetch)
set(CPACK_PACKAGE_NAME ledgerhub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ledgerhub maintainers <maintainers@ledgerhub.invalid>")
set(CPACK_PACKAGE_VENDOR "ledgerhub")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# One source for all three, so the private library folder
# (/usr/lib/<triplet>/ledgerhub) is each package's own in lintian's eyes.
set(CPACK_DEBIAN_PACKAGE_SOURCE ledgerhub)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/platform/com)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ledgerhub.invalid/")

set(lh_scripts ${CMAKE_BINARY_DIR}/packaging/debian)

set(CPACK_DEBIAN_LEDGERHUB_PACKAGE_NAME ledgerhub)
set(CPACK_DEBIAN_LEDGERHUB_PACKAGE_SECTION libs)
# The embedded Firebird engine is a plugin the client library loads; the
# group is made with groupadd.
set(CPACK_DEBIAN_LEDGERHUB_PACKAGE_DEPENDS "firebird3.0-server-core, passwd")
set(CPACK_COMPONENT_LEDGERHUB_DESCRIPTION
    "highway cost estimate server library and tools
ledgerhub is an in-process COM-style server with the classes
LedgerHub.KelCostServer and LedgerHub.KelProj, which read and write
project databases and the quota libraries of a system database on the
embedded Firebird engine. The package registers the classes in
/etc/ledgerhub/classes.reg, keeps the shared data in /var/lib/ledgerhub for
the members of group ledgerhub, and brings lhcall (a command-line client),
mdbtool (Access Jet 4.0 files) and sampledata.")
set(CPACK_DEBIAN_LEDGERHUB_PACKAGE_CONTROL_EXTRA
    "${lh_scripts}/ledgerhub/postinst;${lh_scripts}/ledgerhub/prerm;${lh_scripts}/ledgerhub/postrm;${lh_scripts}/ledgerhub/conffiles")

set(CPACK_DEBIAN_RATEBOOK_PACKAGE_NAME ratebook)
set(CPACK_DEBIAN_RATEBOOK_PACKAGE_SECTION editors)
# Qt's Chinese texts and a CJK font are loaded by name, not linked.
set(CPACK_DEBIAN_RATEBOOK_PACKAGE_DEPENDS "fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_COMPONENT_RATEBOOK_DESCRIPTION
    "information price file editor
ratebook opens, creates, edits, sorts and searches information price files
(Access Jet 4.0 .mdb files) and imports another vendor's price bulletins
(.bgq), in its window or in batch (ratebook --import). Each user's price
files live in ~/.local/share/ratebook.")

set(CPACK_DEBIAN_PATCHFETCH_PACKAGE_NAME patchfetch)
set(CPACK_DEBIAN_PATCHFETCH_PACKAGE_SECTION net)
# The extractor runs unar; the window needs Qt's Chinese texts and a CJK
# font; the folder upgraded belongs to the ledgerhub package.
set(CPACK_DEBIAN_PATCHFETCH_PACKAGE_DEPENDS
    "ledgerhub (= ${PROJECT_VERSION}-1), unar, fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_COMPONENT_PATCHFETCH_DESCRIPTION
    "online upgrader of the estimating suite's data files
patchfetch compares an upgrade server's XML manifest (over FTP, with TLS
when offered) with the installed files by MD5 and installs what changed,
each file checked and renamed into place. Installed from packages it
upgrades the suite's data folder, /var/lib/ledgerhub; the programs are
upgraded by the package manager. Also brings patchfetch-manifest, which
writes and signs a release's manifest.")
set(CPACK_DEBIAN_PATCHFETCH_PACKAGE_CONTROL_EXTRA
    "${lh_scripts}/patchfetch/postinst;${lh_scripts}/patchfetch/conffiles")

include(CPack)
