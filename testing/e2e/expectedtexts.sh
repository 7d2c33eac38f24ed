# SPDX-License-Identifier: MIT
# Sourced by the scripts that check the real program. load_expected_texts FILE fills the
# associative array text (text[WindowTitle], text[BlockSize], ...) from the expected-texts file
# that the build writes from the table of the programs' texts, and defines the captions and logs
# below.
load_expected_texts() {
    declare -gA text=()
    local key value
    while IFS='=' read -r key value; do
        [[ -z "$key" || "$key" == \#* ]] && continue
        # The file writes a line break, a tab and a backslash as \n, \t and \\.
        printf -v value '%b' "$value"
        text[$key]=$value
    done <"$1"
    if [ -z "${text[WindowTitle]:-}" ] || [ -z "${text[BlockSize]:-}" ]; then
        echo "no expected texts in $1" >&2
        return 1
    fi
}

progress_caption() {  # percentage
    printf '%s%s%s' "${text[ProgressLead]}" "$1" "${text[ProgressTail]}"
}

# The logs as copied out of the window, each CR LF a line break.
started_log() {
    printf '%s' "${text[Started]}"
}
not_reserved_log() {
    printf '%s\n\t%s' "${text[Started]}" "${text[NotReserved]}"
}
filling_log() {
    printf '%s\n\n\t%s%s\n\n%s' "${text[Started]}" "${text[BlockSize]}" "${text[Reserved]}" \
        "${text[Filling]}"
}
healthy_log() {
    printf '%s\n\n\t%s\n\n%s' "$(filling_log)" "${text[Filled]}" "${text[Done]}"
}
failed_log() {  # refused stores, differing bytes: the log of a run that found failures
    local filled=${text[FilledWithFailures]/\%1/$1}
    printf '%s\n\n\t%s\n\n%s' "$(filling_log)" "${filled/\%2/$2}" "${text[DoneWithFailures]}"
}
