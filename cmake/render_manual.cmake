# Renders the README (Markdown) into the HTML manual with cmark:
#   cmake -DCMARK=... -DREADME=... -DOUT=... -P render_manual.cmake
# The page is written beside its final name and then renamed, so that a
# failed rendering leaves no half-written manual behind.
execute_process(COMMAND ${CMARK} --to html ${README}
  OUTPUT_VARIABLE body RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmark could not render ${README} (status ${status})")
endif()
file(WRITE ${OUT}.tmp
  "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>vornaskel</title>\n</head>\n<body>\n"
  "${body}"
  "</body>\n</html>\n")
file(RENAME ${OUT}.tmp ${OUT})
