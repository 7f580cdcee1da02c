# What "cmake --install" puts under the prefix (/usr/local unless told
# otherwise), in the freedesktop layout, and the Debian package made from the
# same rules (scripts/package). The programs read nothing at run time beside
# themselves: shaders, pictures and the icon atlas are built into them, so no
# path of the build or the prefix is compiled in.
include(GNUInstallDirs)

set(VD_DESKTOP_ID org.vadovarede.Vadovarede)
set(VD_WEBSITE "https://vadovarede.org" CACHE STRING "The project's web site, named in the AppStream metadata")
# The screenshot the end-to-end tests make (e2e.desktop_screenshot) is of this size.
set(VD_SCREENSHOT_WIDTH 1280)
set(VD_SCREENSHOT_HEIGHT 800)

# ---- Programs ----

install(TARGETS vadovarede vmbpack vadovarede-thumbnailer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET vadovarede-server)
  install(TARGETS vadovarede-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Installed, never enabled: whoever runs a service says so with systemctl.
  if(EXISTS ${CMAKE_SOURCE_DIR}/server/vadovarede-server.service)
    install(FILES ${CMAKE_SOURCE_DIR}/server/vadovarede-server.service DESTINATION lib/systemd/system)
  endif()
endif()

# ---- The desktop: menu entry, file types, icon, thumbnails, software centres ----

set(desktop ${CMAKE_SOURCE_DIR}/assets/desktop)
install(FILES ${desktop}/${VD_DESKTOP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${desktop}/vadovarede-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME vadovarede.xml)
install(FILES ${desktop}/vadovarede.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
configure_file(${desktop}/${VD_DESKTOP_ID}.metainfo.xml.in ${CMAKE_BINARY_DIR}/${VD_DESKTOP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${VD_DESKTOP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# Drawn at build time by tools/appicon (target app_icon).
install(DIRECTORY ${CMAKE_BINARY_DIR}/desktop-icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# ---- Manual pages and documents ----

# Each page has one source, written in man(7); installed compressed as
# Debian wants them.
set(man_pages vadovarede vmbpack vadovarede-thumbnailer)
if(TARGET vadovarede-server)
  list(APPEND man_pages vadovarede-server)
endif()
set(man_outputs "")
foreach(page ${man_pages})
  set(out ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${CMAKE_SOURCE_DIR}/assets/man/${page}.1 ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/assets/man/${page}.1
    VERBATIM)
  list(APPEND man_outputs ${out})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
install(FILES ${man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(doc ${CMAKE_INSTALL_DATADIR}/doc/vadovarede)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${doc} RENAME copyright)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/THIRD-PARTY.md DESTINATION ${doc})
if(EXISTS ${CMAKE_SOURCE_DIR}/assets/user-guide.html)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/user-guide.html DESTINATION ${doc})
endif()

# ---- The Debian package ----

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vadovarede)
set(CPACK_PACKAGE_VENDOR "The Vadovarede developers")
set(CPACK_PACKAGE_CONTACT "The Vadovarede developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "comic book reader that shows the book as a real book")
set(CPACK_PACKAGE_DESCRIPTION "Vadovarede shows the open comic book as a three-dimensional book whose pages bend and turn under the mouse or a finger. It opens comic archives (CBZ, CBR, CB7, CBT), PDF documents and its own VMB books and keeps a library of covers with three bookmarks per book.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VD_WEBSITE})
# The libraries the programs link, found by dpkg-shlibdeps; beside them, a
# Vulkan driver (any will do: lavapipe draws on the CPU) and what opens the
# browser for signing in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "mesa-vulkan-drivers | vulkan-icd, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity | kdialog")
include(CPack)
