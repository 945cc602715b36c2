# Turns help2man's sub-headings "Exit status:", "Signals:" and "Example:" of a page into
# sections of their own, the example kept line by line as it is typed. Usage:
#   cmake -DPAGE=file.8 -P sections.cmake
file(READ ${PAGE} page)
string(REPLACE ".SS \"Exit status:\"\n" ".SH \"EXIT STATUS\"\n" page "${page}")
string(REPLACE ".SS \"Signals:\"\n" ".SH SIGNALS\n" page "${page}")
# The example runs up to the next section: unfilled, indented, in the page's own lines.
string(FIND "${page}" ".SS \"Example:\"\n.IP\n" at)
if(at GREATER -1)
  string(SUBSTRING "${page}" 0 ${at} before)
  string(SUBSTRING "${page}" ${at} -1 rest)
  string(REPLACE ".SS \"Example:\"\n.IP\n" "" rest "${rest}")
  string(FIND "${rest}" "\n.SH " end)
  string(SUBSTRING "${rest}" 0 ${end} example)
  string(SUBSTRING "${rest}" ${end} -1 after)
  set(page "${before}.SH EXAMPLE\n.PP\n.RS 4\n.nf\n${example}\n.fi\n.RE${after}")
endif()
file(WRITE ${PAGE} "${page}")
