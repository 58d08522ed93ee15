# A Windows build runs its tests, its demo and the end-to-end cases under Wine
# through one wrapper, which holds the settings: a private prefix in the build
# tree (made on first use, once, even when tests start in parallel), no debug
# output, no Mono or Gecko.
set(wine_launcher ${CMAKE_BINARY_DIR}/wine-run)
file(WRITE ${wine_launcher} "#!/bin/sh
export WINEPREFIX='${CMAKE_BINARY_DIR}/wine-prefix' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
wine='${CMAKE_CROSSCOMPILING_EMULATOR}'
# Marked made only once wineboot and the server it started are done: its
# files appear while it still runs, and a client that came then could meet
# that server going down. The server gets /dev/null, not the caller's pipe.
if [ ! -f \"$WINEPREFIX/.made\" ]; then
  flock \"$WINEPREFIX.lock\" sh -c '[ -f \"$WINEPREFIX/.made\" ] ||
    { \"$0\" wineboot --init && wineserver -w && touch \"$WINEPREFIX/.made\"; }' \"$wine\" >/dev/null 2>&1
fi
exec \"$wine\" \"$@\"
")
file(CHMOD ${wine_launcher} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_launcher})
