# Include layering check.
#
# qzv_include_graph(<file>) writes, at configure time, every target of this project
# with its folder, type, sources, own include directories and link libraries (as
# written, generator expressions unevaluated), one "target<TAB>key<TAB>value" line
# each. scripts/check-includes.py reads it and fails on any quoted include that does
# not resolve to the including target's own headers or to a header of a target it
# links (directly or through the public links of what it links), and on include
# directories that one library shares with another or borrows from one.

function(_qzv_collect_targets dir out)
  get_property(tgts DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(s ${subs})
    _qzv_collect_targets(${s} sub_tgts)
    list(APPEND tgts ${sub_tgts})
  endforeach()
  set(${out} ${tgts} PARENT_SCOPE)
endfunction()

function(qzv_include_graph file)
  _qzv_collect_targets(${PROJECT_SOURCE_DIR} tgts)
  set(text "")
  foreach(t ${tgts})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "UTILITY" OR type STREQUAL "GLOBAL_TARGET")
      continue()
    endif()
    get_target_property(sdir ${t} SOURCE_DIR)
    string(APPEND text "${t}\ttype\t${type}\n${t}\tdir\t${sdir}\n")
    foreach(prop SOURCES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND NOT prop MATCHES "^INTERFACE_")
        continue()
      endif()
      get_target_property(v ${t} ${prop})
      if(v)
        string(REPLACE "\n" " " v "${v}")
        string(APPEND text "${t}\t${prop}\t${v}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${file}.tmp "${text}")
  file(COPY_FILE ${file}.tmp ${file} ONLY_IF_DIFFERENT)
  file(REMOVE ${file}.tmp)
endfunction()
