# What the generators share that write data files into C++ (host/view, host/cortex_m): a
# quoted C++ string of a data file's text, and a file written only when its text changed.

# rimu_quoted(OUT TEXT WHAT): "TEXT" as a C++ string literal; WHAT names the file it came from.
function(rimu_quoted out text what)
  if(text MATCHES "[\"\\\\]")
    message(FATAL_ERROR "${what}: a title, key or name may not hold quotes or backslashes: ${text}")
  endif()
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Rewritten only when it changed, so that an unchanged table rebuilds nothing.
function(rimu_write_generated path text)
  file(WRITE ${path}.new "${text}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.new)
endfunction()
