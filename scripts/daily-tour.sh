#!/usr/bin/env bash
# Screenshots of the main window's "更多" actions on a virtual display,
# against the development server with the demo data (a fresh store): the
# menu open (more-menu.png), the batch add window before and after its run
# (batch-checked.png, batch-done.png) and the login slips' preview
# (slips-preview.png).
#
# Usage: scripts/daily-tour.sh [BUILD_DIR] [OUT_DIR]
#   BUILD_DIR  default build/release; OUT_DIR default docs/screenshots
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../tests/xvfb/xsession.sh
source "$root/tests/xvfb/xsession.sh"

build=${1:-$root/build/release}
out=${2:-$root/docs/screenshots}
XS_LIMIT=${TARVO_TOUR_WAIT:-60}
mkdir -p "$out"

xs_need_tools
xs_begin tarvo-daily-tour
xs_start_display
xs_start_server "$build/bin/tarvo-devserver"
xs_make_tree "$build/bin/TarvoAdmin" "$build/Conf/DKQ-116D"

xs_start_program
login=$(xs_await_window "the login window" "$XS_TITLE" 400x295)
xs_click "$login" $((158 + 70)) $((140 + 9))
xdotool type --delay 20 13800138000
xdotool key Return
xdotool type --delay 20 tarvo123
xdotool key Return
xdotool key Return
main=$(xs_await_window "the main window" "$XS_TITLE" 894x646)
xs_await_rows "$main" "$XS_WORK/page1.png" 22 99

xs_step "the 更多 menu"
xs_click "$main" $((8 + 608 + 37)) $((38 + 18 + 12))
sleep 1
read -r x y < <(xdotool getwindowgeometry "$main" | awk -F'[ ,]+' '/Position/ {print $3, $4}')
import -window root -crop "894x646+$x+$y" "$out/more-menu.png"
xdotool key Escape

xs_step "batch add: a class of six with faults"
printf '\xef\xbb\xbf姓名,手机号码\r\n刘洋,13912346001\r\n陈静,13912346002\r\n李明,1391234\r\n,13912346004\r\n张伟,13912346001\r\n赵磊,13912346006\r\n' \
  >"$XS_WORK/class.csv"
xs_keys "$main" ctrl+i
dialog=$(xs_await_window "the file dialog" "批量添加学员")
sleep 0.5
xdotool type --delay 10 "$XS_WORK/class.csv"
xdotool key Return
xs_await_gone "the file dialog" "$dialog"
batch=$(xs_await_window "the batch window" "批量添加学员" 640x476)
sleep 0.5
xs_shot "$batch" "$out/batch-checked.png"
xs_keys "$batch" Return
until [ -f "$XS_WORK/class.结果.csv" ]; do sleep 0.1; done
sleep 0.5
xs_shot "$batch" "$out/batch-done.png"
xs_keys "$batch" Escape
xs_await_gone "the batch window" "$batch"

xs_step "login slips of the batch's students"
xs_keys "$main" ctrl+p
box=$(xs_await_window "the question" "提示")
xs_keys "$box" y
preview=$(xs_await_window "the preview" "打印登录单")
sleep 2
xs_shot "$preview" "$out/slips-preview.png"
xs_keys "$preview" Escape
echo "screenshots in $out"
