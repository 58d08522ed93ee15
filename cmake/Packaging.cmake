# Packages, made by CPack from the install rules:
#   cmake --build build --target package
# a Debian package on glibc's Linux (nv12toi420_<version>_<arch>.deb), a zip
# of the .exe, the README and the licence for Windows
# (nv12toi420-<version>-win32.zip, -win64.zip or -winarm64.zip, by
# processor), and elsewhere (musl's Linux, macOS, the BSDs) a plain archive
# of what `cmake --install` puts in place
# (nv12toi420-<version>-<system>-<processor>.tar.gz, with -musl after Linux).

set(NV12TOI420_MAINTAINER "The nv12toi420 authors <nv12toi420@users.noreply.github.com>"
    CACHE STRING "Who answers for the Debian package: Name <address>")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The nv12toi420 authors")
set(CPACK_PACKAGE_CONTACT ${NV12TOI420_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repack a ${NV12TOI420_FRAME_WIDTH}x${NV12TOI420_FRAME_HEIGHT} NV12 video frame into I420")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

# Reproducible: one commit gives the same bytes whoever builds it, wherever
# and whenever, on whatever filesystem. Every time stamp in a package is
# SOURCE_DATE_EPOCH (reproducible-builds.org): the caller's when set, else
# the time of the source's commit, else the release date
# (NV12TOI420_RELEASE_DATE, in CMakeLists.txt). The builder's umask, owner,
# time zone and disk are kept out too: see PackageTime.cmake.in and
# reproducible_package.py.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_FOUND)
  message(WARNING "python3 not found: the packages will carry traces of who made them, and where")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/PackageTime.cmake.in ${PROJECT_BINARY_DIR}/PackageTime.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/PackageTime.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/PackageTime.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_BINARY_DIR}/PackageTime.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # Named by the processor the program is for, and its README says which
  # machines run it.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(AMD64|amd64|x86_64)$")
    set(windows_zip win64)
    set(windows_runs_on "This is the win64 zip: it runs on 64-bit Windows 7 and later (Windows 10
and 11 included) with an x86-64 processor (Intel or AMD). For 32-bit
Windows, take the win32 zip.")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|X86|i.86)$")
    set(windows_zip win32)
    set(windows_runs_on "This is the win32 zip: it runs on 32-bit and 64-bit Windows 7 and later
(Windows 10 and 11 included) with an x86 processor that has SSE2 (a
Pentium 4, an Athlon 64 or any later one).")
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|arm64|aarch64)$")
    set(windows_zip winarm64)
    set(windows_runs_on "This is the winarm64 zip: it runs on Windows 10 and 11 with a 64-bit Arm
processor (a Qualcomm Snapdragon, say). For an x86 processor, take the
win64 or the win32 zip.")
  else()
    message(FATAL_ERROR "No Windows zip is named for the processor ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  # configure_file's CRLF reaches the template's line ends, not a value's.
  string(REPLACE "\n" "\r\n" NV12TOI420_WINDOWS_RUNS_ON "${windows_runs_on}")
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${windows_zip})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # Plain text for Windows users, with Windows line ends.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  # The terms of the toolchain's runtime parts that the .exe carries.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/THIRD-PARTY-NOTICES.txt THIRD-PARTY-NOTICES.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
                ${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt DESTINATION .)
else()
  # A plain `cmake --install` puts the README and the licence where
  # CMAKE_INSTALL_DOCDIR says. The Debian package leaves them out (its
  # copyright holds the licence; the README is about building), so they have
  # a component of their own, which CPACK_COMPONENTS_ALL does not list. A
  # distribution that ships the licence its own way (Debian's copyright,
  # rpm's %license) turns the licence off; one that keeps licences apart
  # (Arch, Alpine: share/licenses/<package>) names that directory.
  option(NV12TOI420_INSTALL_LICENSE "cmake --install puts LICENSE in NV12TOI420_LICENSE_DIR" ON)
  set(NV12TOI420_LICENSE_DIR "${CMAKE_INSTALL_DOCDIR}"
      CACHE STRING "Where cmake --install puts LICENSE (Arch, Alpine: share/licenses/${PROJECT_NAME})")
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documents)
  if(NV12TOI420_INSTALL_LICENSE)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${NV12TOI420_LICENSE_DIR} COMPONENT documents)
  endif()
endif()

# Debian's packages are for its own C library: a program built on musl is
# one Debian cannot run.
if(NV12TOI420_C_LIBRARY STREQUAL "glibc")
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The target's architecture in Debian's words, never the building host's.
  # A toolchain file names it (armel and armhf share one processor name); a
  # native build asks dpkg, and without one goes by the processor.
  if(NOT NV12TOI420_DEBIAN_ARCHITECTURE AND NOT CMAKE_CROSSCOMPILING)
    find_program(NV12TOI420_DPKG dpkg)
    mark_as_advanced(NV12TOI420_DPKG)
    if(NV12TOI420_DPKG)
      execute_process(COMMAND ${NV12TOI420_DPKG} --print-architecture
                      OUTPUT_VARIABLE NV12TOI420_DEBIAN_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET)
    endif()
  endif()
  if(NV12TOI420_DEBIAN_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${NV12TOI420_DEBIAN_ARCHITECTURE})
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i.86$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
  else()
    message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: "
                    "set NV12TOI420_DEBIAN_ARCHITECTURE (in the toolchain file) before packaging")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The extended description; the summary above is its first line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "nv12toi420 reads one raw ${NV12TOI420_FRAME_WIDTH}x${NV12TOI420_FRAME_HEIGHT} frame stored semi-planar 4:2:0 (NV12: the
luma plane, then interleaved chroma pairs) from yuv.yuv in the current
directory and writes the same frame stored planar (I420: luma, then one plane
per chroma component) to yuv2.yuv. Samples are moved, never changed.
.
It takes no options, prints nothing on success, and reports every failure
with one line on standard output and exit status 1, leaving no part of a
frame behind.")
  # Linked dynamically, the package depends on the C library, at the version
  # dpkg-shlibdeps reads from the library's own package; linked statically,
  # on nothing. A cross build finds the target's libraries in its own tree,
  # whose shlibs files name the target's packages.
  if(NV12TOI420_STATIC)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    if(CMAKE_CROSSCOMPILING)
      # lib64 too: the 64-bit MIPS loader lives there.
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_FIND_ROOT_PATH}/lib ${CMAKE_FIND_ROOT_PATH}/lib64)
    endif()
  endif()
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

  # What Debian asks of every package: its copyright in the machine-readable
  # format and a changelog, in /usr/share/doc/nv12toi420 whatever this
  # build's DOCDIR. In the package alone: Debian's formats mean nothing to a
  # plain install. Made in a directory of the build's own, never in a
  # debian/ that may be a packager's, as an in-source build's top would be.
  set(debian_dir ${PROJECT_BINARY_DIR}/packaging/debian)
  set(changelog ${debian_dir}/changelog)
  nv12toi420_gzipped(changelog ${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${changelog})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${changelog}.gz
          DESTINATION share/doc/${PROJECT_NAME} COMPONENT debian EXCLUDE_FROM_ALL)

  # Lintian's notes on deliberate choices belong to the package alone, not to
  # a plain `cmake --install`.
  set(lintian_overrides "")
  if(NV12TOI420_STATIC)
    # A static PIE is position-independent, so lintian takes it for a shared
    # library without its prerequisites.
    if(NV12TOI420_HAVE_STATIC_PIE)
      set(tag shared-library-lacks-prerequisites)
    else()
      set(tag statically-linked-binary)
    endif()
    string(APPEND lintian_overrides
           "# Linked statically on request (NV12TOI420_STATIC=ON): one file that needs no library.\n"
           "nv12toi420: ${tag} [usr/bin/nv12toi420]\n")
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    string(APPEND lintian_overrides
           "# Built by Clang, which cannot take glibc's checked forms of read and snprintf in\n"
           "# C++: their wrappers reach the plain function through an alias of its own name,\n"
           "# which Clang takes for recursion and never inlines, and snprintf's needs GCC's\n"
           "# __builtin_va_arg_pack. Each call of either here writes into a fixed array and\n"
           "# is bounded by that array's size.\n"
           "nv12toi420: hardening-no-fortify-functions [usr/bin/nv12toi420]\n")
  endif()
  if(lintian_overrides)
    file(CONFIGURE OUTPUT ${debian_dir}/lintian-overrides CONTENT "${lintian_overrides}" @ONLY)
    install(FILES ${debian_dir}/lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${PROJECT_NAME}
            COMPONENT debian EXCLUDE_FROM_ALL)
  endif()
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL Unspecified debian)
elseif(NOT WIN32)
  # Elsewhere no .deb, which would hold a program Debian cannot run: an
  # archive of what a plain install puts in place.
  set(CPACK_GENERATOR TGZ)
  set(system ${CMAKE_SYSTEM_NAME})
  if(NV12TOI420_C_LIBRARY STREQUAL "musl")
    string(APPEND system -musl)
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${system}-${CMAKE_SYSTEM_PROCESSOR})
endif()

# Kept for build-info.json: include(CPack) leaves the source package's
# generators in CPACK_GENERATOR.
set(NV12TOI420_PACKAGE_GENERATORS ${CPACK_GENERATOR})
include(CPack)
