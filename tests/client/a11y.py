# Reads and drives the client's window through its accessibility tree
# (AT-SPI on the client's own session bus), the way assistive technology
# does: the web view's buttons, entries and texts as the page exposes them.
#   a11y.py texts <pid>                      every name and text, one JSON string a line
#   a11y.py press <pid> <role|*> <name regex>  does the first matching element's action
#   a11y.py focus <pid> <role|*> <name regex>  gives the first matching element the keyboard focus
# Exit status 3 when nothing matches.
import json
import re
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

LIMIT = 20_000


def app_of(pid):
    desk = Atspi.get_desktop(0)
    for i in range(desk.get_child_count()):
        app = desk.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node, seen):
    stack = [node]
    while stack and len(seen) < LIMIT:
        n = stack.pop()
        if n is None:
            continue
        seen.append(n)
        try:
            count = n.get_child_count()
        except Exception:
            continue
        for i in reversed(range(count)):
            try:
                stack.append(n.get_child_at_index(i))
            except Exception:
                pass
    return seen


def text_of(n):
    try:
        t = n.get_text_iface() if hasattr(n, 'get_text_iface') else None
        if t is None:
            return ''
        return Atspi.Text.get_text(t, 0, Atspi.Text.get_character_count(t)).replace('\ufffc', '')
    except Exception:
        return ''


def main():
    cmd, pid = sys.argv[1], int(sys.argv[2])
    app = app_of(pid)
    if app is None:
        sys.exit(3)
    nodes = walk(app, [])
    if cmd == 'texts':
        for n in nodes:
            try:
                role, name = n.get_role_name(), n.get_name() or ''
            except Exception:
                continue
            text = text_of(n).strip()
            print(json.dumps({'role': role, 'name': name, 'text': text}, ensure_ascii=False))
        return
    if cmd in ('press', 'focus'):
        role, pattern = sys.argv[3], re.compile(sys.argv[4])
        for n in nodes:
            try:
                if (role != '*' and n.get_role_name() != role) or not pattern.fullmatch(n.get_name() or ''):
                    continue
                if cmd == 'focus':
                    component = n.get_component_iface()
                    if component is None or not Atspi.Component.grab_focus(component):
                        continue
                    print(n.get_name())
                    return
                action = n.get_action_iface()
                if action is None or Atspi.Action.get_n_actions(action) == 0:
                    continue
                Atspi.Action.do_action(action, 0)
                print(n.get_name())
                return
            except Exception:
                continue
        sys.exit(3)
    sys.exit(2)


if __name__ == '__main__':
    main()
