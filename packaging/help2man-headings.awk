# SPDX-License-Identifier: MIT
# Reads harnox-check's --help as help2man should see it. help2man finds the synopsis and the
# options by the English headings "Usage:" and "Options:", where the help has Japanese words.
# This gives them back their English words by their place, not by the Japanese wording:
# the usage is the first line, and the options' heading the first unindented line ending in a
# colon after a blank line. help2man turns both into sections of its own; the words do not show.
# It also parts the description's paragraphs, each a line of the help as help2man reads it, with a
# blank line: help2man would make one paragraph of them, and groff join them with a space, which
# Japanese does not put between sentences.
NR == 1 {
    sub(/^[^ ]+ +[^ ]*harnox-check/, "Usage: harnox-check")
}
NR > 2 && !description_read && previous != "" && $0 != "" {
    print ""
}
NR > 1 && $0 == "" {
    description_read = 1
}
NR > 1 && !options_seen && previous == "" && /^[^ ].*:$/ {
    $0 = "Options:"
    options_seen = 1
}
{
    print
    previous = $0
}
