#!/usr/bin/env bash
# The real TarvoAdmin on a virtual display against the development server:
# after the login, Ctrl+E opens the file dialog with its name box focused, a
# full path typed there and Enter write the 45 demo students to that file,
# and an information box names the count and the file.
#
# Usage: export_test.sh TARVOADMIN DEVSERVER READER_FOLDER
# TARVO_XVFB_WAIT: seconds to wait for each window, answer or paint (60).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=xsession.sh
source "$(dirname "$0")/xsession.sh"

program=$1 server=$2 reader=$3
XS_LIMIT=${TARVO_XVFB_WAIT:-60}

xs_need_tools
xs_begin tarvo-xvfb-export
xs_start_display
xs_start_server "$server"
xs_make_tree "$program" "$reader"

xs_step "login by keyboard"
xs_start_program
login=$(xs_await_window "the login window" "$XS_TITLE" 400x295)
xs_click "$login" $((158 + 70)) $((140 + 9))
xdotool type --delay 20 13800138000
xdotool key Return
xdotool type --delay 20 tarvo123
xdotool key Return
xdotool key Return
main=$(xs_await_window "the main window" "$XS_TITLE" 894x646)
xs_await_requests /astulist 1
xs_await_rows "$main" "$XS_WORK/page1.png" 22 99

for file in students.xlsx students.csv; do
  target="$XS_WORK/out/$file"
  mkdir -p "$XS_WORK/out"
  before=$(xs_requests /astulist)
  xs_step "Ctrl+E, $target typed into the file dialog, Enter"
  xs_keys "$main" ctrl+e
  dialog=$(xs_await_window "the file dialog" "导出学员")
  # The name box has the focus: the path goes there as typed.
  sleep 0.5
  xdotool type --delay 10 "$target"
  xdotool key Return
  box=$(xs_await_window "the information box" "提示")
  xs_await_gone "the file dialog" "$dialog"
  import -window "$box" "$XS_WORK/box-$file.png"
  xs_keys "$box" Return
  xs_await_gone "the information box" "$box"
  [ -s "$target" ] || xs_fail "no file at $target: $(ls -la "$XS_WORK/out")"
  [ "$(ls -A "$XS_WORK/out" | wc -l)" -eq 1 ] || xs_fail "more than the file: $(ls -A "$XS_WORK/out")"
  [ $(($(xs_requests /astulist) - before)) -eq 2 ] || xs_fail "not two pages fetched"
  case $file in
  *.xlsx) [ "$(head -c 2 "$target")" = PK ] || xs_fail "$target is not a zip" ;;
  *.csv)
    [ "$(wc -l <"$target")" -eq 46 ] || xs_fail "$target has not 46 lines"
    head -c 3 "$target" | od -An -tx1 | grep -q 'ef bb bf' || xs_fail "$target has no BOM"
    ;;
  esac
  rm -rf "$XS_WORK/out"
done
echo "PASS"
