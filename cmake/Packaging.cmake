# Installing the recorder as a Linux program, and its Debian package (cmake --build --preset default
# --target package).
#
# The window finds everything beside its executable ("Gravacoes/", "Leiame.txt", "StockSigs/"), so the
# executable lives in a folder of its own, /usr/lib/gravacao-audio/, started through /usr/bin/gravacao-audio
# (a link: the program sees its real folder). Its "Gravacoes" there is a link to the writable
# /var/lib/gravacao-audio/Gravacoes, which the package gives to the group gravacao.
#
# The layout assumes the prefix /usr, the packaging prefix: `cmake --install` is meant for a staging folder
# (DESTDIR=... cmake --install build/default).

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "/usr" CACHE PATH "Installation prefix" FORCE)
endif()

set(GRAVADOR_PACKAGE gravacao-audio)
set(GRAVADOR_APP_ID br.gravacaoaudio.GravacaoAudio)
set(GRAVADOR_LIBEXEC_DIR lib/${GRAVADOR_PACKAGE})
set(GRAVADOR_DOC_DIR share/doc/${GRAVADOR_PACKAGE})
set(GRAVADOR_DATA_DIR /var/lib/${GRAVADOR_PACKAGE})
set(GRAVADOR_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(GRAVADOR_STAGED ${CMAKE_BINARY_DIR}/packaging)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The program and what it reads beside itself.
install(TARGETS GravacaoAudio RUNTIME DESTINATION ${GRAVADOR_LIBEXEC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/Leiame.txt DESTINATION ${GRAVADOR_LIBEXEC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/cp_default.cfg DESTINATION ${GRAVADOR_LIBEXEC_DIR}/StockSigs)

# The links, made in the build tree and installed as links. The recordings folder lies in another
# top-level folder: that link is absolute, as Debian asks.
file(MAKE_DIRECTORY ${GRAVADOR_STAGED}/bin ${GRAVADOR_STAGED}/libexec)
file(CREATE_LINK ../lib/${GRAVADOR_PACKAGE}/GravacaoAudio ${GRAVADOR_STAGED}/bin/${GRAVADOR_PACKAGE} SYMBOLIC)
file(CREATE_LINK ${GRAVADOR_DATA_DIR}/Gravacoes ${GRAVADOR_STAGED}/libexec/Gravacoes SYMBOLIC)
install(FILES ${GRAVADOR_STAGED}/bin/${GRAVADOR_PACKAGE} DESTINATION bin)
install(FILES ${GRAVADOR_STAGED}/libexec/Gravacoes DESTINATION ${GRAVADOR_LIBEXEC_DIR})
install(DIRECTORY DESTINATION ${GRAVADOR_DATA_DIR}/Gravacoes)

# The tools, on the path. Those of the recordings (the catalogue's index, the web service) take the
# Gravacoes folder beside their executable by default: they sit beside the recorder, linked from the path.
install(TARGETS quorvel_simulate RUNTIME DESTINATION bin)
foreach(tool gravacoes-index gravacoes-manutencao gravacoes-web)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${GRAVADOR_LIBEXEC_DIR})
    file(CREATE_LINK ../lib/${GRAVADOR_PACKAGE}/${tool} ${GRAVADOR_STAGED}/bin/${tool} SYMBOLIC)
    install(FILES ${GRAVADOR_STAGED}/bin/${tool} DESTINATION bin)
  endif()
endforeach()

# The desktop: entry, icon, AppStream metadata.
install(FILES ${GRAVADOR_PACKAGING_DIR}/${GRAVADOR_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${GRAVADOR_PACKAGING_DIR}/${GRAVADOR_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 48 64 128 256)
  install(FILES ${GRAVADOR_PACKAGING_DIR}/icons/${GRAVADOR_PACKAGE}-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${GRAVADOR_PACKAGE}.png)
endforeach()

# The service, installed disabled.
install(FILES ${GRAVADOR_PACKAGING_DIR}/${GRAVADOR_PACKAGE}.service DESTINATION /lib/systemd/system)
# The maintenance of the recordings (retention and archive): daily, and when the free space runs short;
# its timers installed disabled as well.
if(TARGET gravacoes-manutencao)
  install(FILES ${GRAVADOR_PACKAGING_DIR}/gravacoes-manutencao.service
                ${GRAVADOR_PACKAGING_DIR}/gravacoes-manutencao.timer
                ${GRAVADOR_PACKAGING_DIR}/gravacoes-manutencao-espaco.service
                ${GRAVADOR_PACKAGING_DIR}/gravacoes-manutencao-espaco.timer DESTINATION /lib/systemd/system)
endif()

# Documentation: the read-me of the tree, the board's, the example board configuration, the manual pages,
# and what Debian asks of every package (copyright, changelog). Changelog and manual pages are compressed
# as Debian wants them, with gzip -9n (no name, no time stamp: the same bytes at every build).
function(gravador_gzip source output)
  execute_process(COMMAND gzip -9nc ${source} OUTPUT_FILE ${output} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${source}")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
gravador_gzip(${GRAVADOR_PACKAGING_DIR}/debian/changelog ${GRAVADOR_STAGED}/changelog.Debian.gz)
set(manual_pages gravacao-audio quorvel_simulate)
foreach(tool gravacoes-index gravacoes-manutencao gravacoes-web)
  if(TARGET ${tool})
    list(APPEND manual_pages ${tool})
  endif()
endforeach()
foreach(page ${manual_pages})
  gravador_gzip(${GRAVADOR_PACKAGING_DIR}/man/${page}.1 ${GRAVADOR_STAGED}/${page}.1.gz)
  install(FILES ${GRAVADOR_STAGED}/${page}.1.gz DESTINATION share/man/man1)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${GRAVADOR_PACKAGING_DIR}/debian/copyright
              ${GRAVADOR_STAGED}/changelog.Debian.gz
        DESTINATION ${GRAVADOR_DOC_DIR})
install(FILES ${GRAVADOR_PACKAGING_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME ${GRAVADOR_PACKAGE})
install(FILES ${CMAKE_SOURCE_DIR}/platform/quorvel/README.md DESTINATION ${GRAVADOR_DOC_DIR} RENAME README.board.md)
install(FILES ${CMAKE_SOURCE_DIR}/platform/quorvel/quorvel.conf.example DESTINATION ${GRAVADOR_DOC_DIR}/examples
        RENAME quorvel.conf)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${GRAVADOR_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Gravação por Áudio")
set(CPACK_PACKAGE_CONTACT "Equipe do Gravação por Áudio <gravacao-audio@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "call recorder for telephone lines")
# The extended description; CPack puts the summary above it and a full stop on the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Gravação por Áudio watches every line of a telephony board (rings, dial
tones, answers, busy and fax tones, dialled and caller-id digits), records
each call into a WAV file and logs every event, in Portuguese, in its
window. The board may be simulated, fed with WAV line captures or with an
ALSA capture device.

The recorder also runs as a system service (gravacao-audio --servico),
from boot, with nobody logged in; the unit is installed disabled.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link give the dependencies; the maintainer scripts add adduser.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${GRAVADOR_PACKAGING_DIR}/debian/postinst ${GRAVADOR_PACKAGING_DIR}/debian/prerm
    ${GRAVADOR_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
