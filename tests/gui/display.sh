# Helpers for showing our window under Wine on a display of its own. Source it
# after tests/wine/lib.sh.

KESTROVA_GUI_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# kestrova_start_xvfb <log file> [WxH]: an Xvfb server on a free display
# number, 1024x768 unless told; exports DISPLAY and sets KESTROVA_XVFB_PID.
kestrova_start_xvfb() {
    local n
    for n in $(seq 91 190); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 "${2:-1024x768}x24" -nolisten tcp >"$1" 2>&1 &
        KESTROVA_XVFB_PID=$!
        for _ in $(seq 100); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            kill -0 "$KESTROVA_XVFB_PID" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$KESTROVA_XVFB_PID" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then
            export DISPLAY=":$n"
            return 0
        fi
        # Another server took this number first: try the next one.
        kill "$KESTROVA_XVFB_PID" 2>/dev/null
        wait "$KESTROVA_XVFB_PID" 2>/dev/null
        KESTROVA_XVFB_PID=
    done
    echo "no free X display" >&2
    return 1
}

# kestrova_stop_xvfb: ends the server kestrova_start_xvfb started.
kestrova_stop_xvfb() {
    [ -n "${KESTROVA_XVFB_PID:-}" ] || return 0
    kill "$KESTROVA_XVFB_PID" 2>/dev/null
    wait "$KESTROVA_XVFB_PID" 2>/dev/null
    KESTROVA_XVFB_PID=
    return 0
}

# kestrova_window_look: in the current prefix, Arial's metric twin for Arial,
# window frames drawn by Wine, and Wine's own frame fonts where it looks for
# them, as the window looks on Windows.
kestrova_window_look() {
    local font fonts=$KESTROVA_PREFIX/drive_c/windows/Fonts
    mkdir -p "$fonts"
    for font in /usr/share/wine/fonts/marlett.ttf /usr/share/wine/fonts/tahoma.ttf \
        /usr/share/wine/fonts/tahomabd.ttf; do
        [ -f "$font" ] && cp "$font" "$fonts/"
    done
    kestrova_import_reg "$KESTROVA_GUI_DIR/look.reg"
}

# kestrova_set_dpi <dpi>: the pixels per inch of the current prefix's display,
# for each program started from now on. Wine 8 reads them when a program
# starts, from HKCU\Control Panel\Desktop (then HKCC\Software\Fonts, where
# wineboot writes 96).
kestrova_set_dpi() {
    kestrova_wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}

# kestrova_screenshot <WxH+X+Y> <png>: that part of the screen as a PNG.
kestrova_screenshot() {
    import -display "$DISPLAY" -window root -crop "$1" +repage "$2"
}
