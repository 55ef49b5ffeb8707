# Sourced by .ci/windows and scripts/stress-windows: a wine server of the
# caller's own for the prefix in WINEPREFIX, and its stop, which ends every
# process of the prefix first and fails when one outlives it. Other prefixes'
# processes, other engineers' among them, are never touched.

wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
wine_server_pid=""
wine_server_prefix=""
# however the caller ends, its server and the prefix's processes go
trap wine_server_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The wine processes of a prefix, the server among them: a wine binary whose
# environment names the prefix.
wine_prefix_pids() {
    local dir exe
    while read -r dir exe; do
        case "${exe##*/}" in
        wine*) ;;
        *) continue ;;
        esac
        if tr '\0' '\n' <"$dir/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$1"; then
            echo "${dir#/proc/}"
        fi
    done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -printf '%h %l\n' 2>/dev/null)
}

# wine_server_start LOGDIR: the server, persistent so that it outlives every
# wine process of the run, and the prefix made ready. Its output goes to a
# file, never to the pipe of whoever started it, which would wait for it.
wine_server_start() {
    mkdir -p "$WINEPREFIX" "$1"
    "$wineserver" --foreground --persistent >"$1/wineserver.log" 2>&1 &
    wine_server_pid=$!
    wine_server_prefix=$WINEPREFIX
    # without address-space randomisation, as the tests run
    # (cmake/toolchains/mingw-w64.cmake)
    setarch -R wineboot --init >"$1/wineboot.log" 2>&1
}

# Ends every process of the prefix through its server (wineserver -k), waits
# for the server, and fails, naming them, if any of the prefix's processes
# is still there some seconds on (a process killed takes a moment to go).
wine_server_stop() {
    [ -n "$wine_server_pid" ] || return 0
    local pid=$wine_server_pid prefix=$wine_server_prefix left=""
    local deadline=$((SECONDS + 10))
    wine_server_pid=""
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    while left=$(wine_prefix_pids "$prefix") && [ -n "$left" ]; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "wine-server: processes of $prefix outlived its server:" >&2
            ps -o pid,args -p "$(paste -sd, <<<"$left")" >&2 || true
            return 1
        fi
        sleep 0.2
    done
}
