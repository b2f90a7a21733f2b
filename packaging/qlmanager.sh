#!/bin/sh
# Starts the manager in the user's language. The manager takes its language
# from its own file name (the fourth character of QLMx1_manager), so this
# picks the name that matches the locale and runs the manager under it:
# Korean, Japanese or Chinese, English for every other locale.
set -e
here=$(dirname "$(readlink -f "$0")")
libdir=$here/../lib/qlmanager
# The same order of precedence as the C library's: LC_ALL, then
# LC_MESSAGES (the category of the texts), then LANG.
locale=${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}
case "$locale" in
  ko*) lang=K ;;
  ja*) lang=J ;;
  zh*) lang=C ;;
  *) lang=E ;;
esac
exec "$libdir/QLM${lang}1_manager" "$@"
