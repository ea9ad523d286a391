#!/usr/bin/env bash
# A tour of the real program on a virtual display, against the development
# server with the demo data (a fresh store): the demo agent logs in, pages
# through his students, adds one from the sample identity card, opens his
# account window and the update notice, and leaves. A screenshot of each
# window goes to the output folder: login.png, students.png,
# students-page2.png, editor-card.png, question.png (the box that asks
# whether to add another, with Qt's 是/否), account.png, update.png. The tour
# fails when a window does not come with its title, and when the server's
# answer to a search for the new student's phone number does not hold him.
#
# Usage: scripts/tour.sh [BUILD_DIR | PROGRAM] [OUT_DIR]
#   BUILD_DIR  a build folder (default build/release): bin/TarvoAdmin,
#              bin/tarvo-devserver, Conf/DKQ-116D
#   PROGRAM    an installed TarvoAdmin, e.g. /opt/tarvo/Bin/TarvoAdmin, with
#              Conf/DKQ-116D beside its folder; the server is then taken from
#              $TARVO_DEVSERVER or build/release
#   OUT_DIR    default docs/screenshots
# TARVO_IDCARD_FILE  the card on the reader (default: the reader folder's card.ini)
# TARVO_TOUR_WAIT    seconds to wait for each window, answer or paint (60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../tests/xvfb/xsession.sh
source "$root/tests/xvfb/xsession.sh"

target=${1:-$root/build/release}
out=${2:-$root/docs/screenshots}
if [ -d "$target" ]; then
  program="$target/bin/TarvoAdmin"
  server=${TARVO_DEVSERVER:-$target/bin/tarvo-devserver}
  reader="$target/Conf/DKQ-116D"
else
  program=$target
  server=${TARVO_DEVSERVER:-$root/build/release/bin/tarvo-devserver}
  reader="$(dirname "$(dirname "$program")")/Conf/DKQ-116D"
fi
for file in "$program" "$server"; do
  [ -x "$file" ] || xs_fail "$file is missing: build it first (cmake --preset release && cmake --build --preset release)"
done
[ -d "$reader" ] || xs_fail "no card reader folder at $reader"
export TARVO_IDCARD_FILE=${TARVO_IDCARD_FILE:-$reader/card.ini}

account=13800138000
password=tarvo123
phone=13700001234
XS_LIMIT=${TARVO_TOUR_WAIT:-60}

xs_need_tools
mkdir -p "$out"
xs_begin tarvo-tour

xs_start_display
# A newer version on offer, so that "检查更新" has a notice to show.
xs_start_server "$server" --latest-version 9.0.0.0 \
  --upgrade-url https://downloads.example.com/tarvo-admin_9.0.0.0.deb --upgrade-code Tv42
xs_make_tree "$program" "$reader"

# answer_box WHAT KEY [SHOT]: answers the next message box "提示" with KEY,
# its screenshot in the output folder as SHOT when named.
box='' boxes=0
answer_box() {
  box=$(xs_await_window "the box of $1" "提示" "" "$box")
  boxes=$((boxes + 1))
  xs_shot "$box" "$XS_WORK/box-$boxes.png"
  [ -z "${3:-}" ] || cp "$XS_WORK/box-$boxes.png" "$out/$3"
  xs_keys "$box" "$2"
  xs_await_gone "the box of $1" "$box"
}

xs_step "login"
xs_start_program
login=$(xs_await_window "the login window" "$XS_TITLE" 400x295)
xs_click "$login" $((158 + 70)) $((140 + 9))
xdotool type --delay 20 "$account"
xdotool key Return
xdotool type --delay 20 "$password"
xdotool key Return
# The password box shows its eight stars once the keys are in.
end=$((SECONDS + XS_LIMIT))
until xs_shot "$login" "$out/login.png" &&
  [ "$(xs_pixels "$out/login.png" 120x1+160+174 | grep -cv ' ff ff ff')" -gt 8 ]; do
  ((SECONDS < end)) || xs_fail "the password does not show in the login window"
  sleep 0.1
done
xdotool key Return
# The version check offers the newer version first; not now.
answer_box "the version check at login" Escape
main=$(xs_await_window "the main window" "$XS_TITLE" 894x646)

xs_step "the students, page 1 and page 2"
xs_await_rows "$main" "$out/students.png" 22 99
xs_shot "$main" "$out/students.png"
xs_click "$main" $((426 + 22)) $((616 + 11))
xs_await_requests /astulist 2
xs_await_rows "$main" "$out/students-page2.png" 15
xs_shot "$main" "$out/students-page2.png"

xs_step "no student with the phone number $phone yet"
xs_click "$main" $((8 + 118 + 80)) $((38 + 20 + 11))
xdotool type --delay 20 "$phone"
xs_click "$main" $((8 + 284 + 37)) $((38 + 18 + 12))
xs_await_requests /astulist 3
xs_await_rows "$main" "$XS_WORK/search-before.png" 0

xs_step "the editor: a card read from the reader, the phone number typed"
xs_click "$main" $((8 + 365 + 37)) $((38 + 18 + 12))
editor=$(xs_await_window "the student editor" "添加学员" 355x322)
photo=100x124+$((24 + 84))+$((44 + 80))
xs_shot "$editor" "$XS_WORK/editor-empty.png"
xs_click "$editor" $((24 + 200 + 38)) $((44 + 47 + 15))
end=$((SECONDS + XS_LIMIT))
while :; do
  xs_shot "$editor" "$XS_WORK/editor-read.png"
  ! cmp -s <(xs_pixels "$XS_WORK/editor-empty.png" "$photo") \
    <(xs_pixels "$XS_WORK/editor-read.png" "$photo") && break
  ! xs_visible_window "提示" >/dev/null || xs_fail "the card reading ended in a message box"
  ((SECONDS < end)) || xs_fail "no photo from the card within ${XS_LIMIT}s"
  sleep 0.2
done
xs_click "$editor" $((24 + 74 + 60)) $((44 + 25 + 10))
xdotool type --delay 20 "$phone"
until xs_shot "$editor" "$out/editor-card.png" &&
  ! cmp -s <(xs_raw "$XS_WORK/editor-read.png") <(xs_raw "$out/editor-card.png"); do
  ((SECONDS < end)) || xs_fail "the phone number does not show in the editor"
  sleep 0.1
done

xs_step "adding the student; the server's store holds him"
xs_click "$editor" $((253 + 37)) $((289 + 12))
xs_await_requests /aaddstu 1
answer_box "the add's result" Return
answer_box "是否继续添加！" Escape question.png
xs_await_gone "the student editor" "$editor"
# The list comes back with the search still set: the new student alone.
xs_await_requests /astulist 4
xs_await_rows "$main" "$XS_WORK/search-after.png" 1

xs_step "the account window"
xs_click "$main" $((811 + 37)) $((7 + 12))
info=$(xs_await_window "the account window" "我的信息" 338x277)
xs_await_requests /auserinfo 1
xs_shot "$info" "$out/account.png"
xs_keys "$info" Escape
xs_await_gone "the account window" "$info"

xs_step "检查更新: the update notice"
xs_click "$main" $((8 + 30)) $((624 + 8))
answer_box "the update question" Return
notice=$(xs_await_window "the update notice" "版本更新信息")
xs_shot "$notice" "$out/update.png"
xs_keys "$notice" Escape
xs_await_gone "the update notice" "$notice"

xs_step "退出"
xs_click "$main" $((730 + 37)) $((7 + 12))
answer_box "是否确认退出！" Return
xs_wait_exit
[ "$XS_EXIT" -eq 0 ] || xs_fail "the program ended with exit code $XS_EXIT"

echo "tour: screenshots in $out:"
ls "$out"
