# nv12toi420_gzipped(<name> <template> <output>): fills in <template> with the
# project's variables (@PROJECT_VERSION@ and the like) as <output>, then
# gzips it to <output>.gz in every build, under the target <name>. Maximum
# compression and no timestamp, as Debian asks of its documentation, so that
# builds repeat byte for byte.
function(nv12toi420_gzipped name template output)
  configure_file(${template} ${output} @ONLY)
  add_custom_command(OUTPUT ${output}.gz
    COMMAND gzip -9nkf ${output}
    DEPENDS ${output}
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${output}.gz)
endfunction()
