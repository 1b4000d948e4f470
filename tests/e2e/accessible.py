#!/usr/bin/python3
# Reads and presses what a program's windows show, through the accessibility bus (AT-SPI): the
# desktop tests' way into a web view whose page they cannot script. Prints one JSON answer.
# NAME is a regular expression the whole name must match.
#   accessible.py APP press ROLE NAME [WITHIN]
#                                         presses the first element of that role and name (inside the
#                                         first element of role WITHIN, when given)
#   accessible.py APP value ROLE NAME     answers {"value", "max"} of a slider
#   accessible.py APP names ROLE          answers the names of every element of that role
#   accessible.py APP type ROLE NAME TEXT [WITHIN]
#                                         replaces the text of the first such editable element (inside
#                                         the first element of role WITHIN, when given)
import json
import re
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 80:
        return
    yield node
    try:
        count = node.get_child_count()
    except Exception:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def application(name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_name() == name:
            return app
    return None


def role_of(node):
    try:
        return node.get_role_name()
    except Exception:
        return ''


def name_of(node):
    try:
        return node.get_name() or ''
    except Exception:
        return ''


def main():
    app_name, action, role = sys.argv[1:4]
    wanted = sys.argv[4] if len(sys.argv) > 4 else None
    app = application(app_name)
    if app is None:
        print(json.dumps({'error': f'no application {app_name} on the accessibility bus'}))
        return
    scope = app
    extra = {'type': 6, 'press': 5}.get(action)
    within = sys.argv[extra] if extra and len(sys.argv) > extra else None
    if within:
        scope = next((n for n in walk(app) if role_of(n) == within), None)
        if scope is None:
            print(json.dumps({'error': f'no {within} shown'}))
            return
    matches = [] if action == 'all' else [n for n in walk(scope) if role_of(n) == role and (wanted is None or re.fullmatch(wanted, name_of(n)))]
    if action == 'names':
        print(json.dumps({'names': [name_of(n) for n in matches]}))
        return
    if action == 'all':
        print(json.dumps([[role_of(n), name_of(n)] for n in walk(app) if name_of(n)]))
        return
    if not matches:
        print(json.dumps({'error': f'no {role} named {wanted!r}'}))
        return
    node = matches[0]
    if action == 'press':
        actions = node.get_action_iface()
        print(json.dumps({'pressed': bool(actions and actions.do_action(0))}))
    elif action == 'type':
        editable = node.get_editable_text_iface()
        print(json.dumps({'typed': bool(editable and editable.set_text_contents(sys.argv[5]))}))
    elif action == 'value':
        value = node.get_value_iface()
        print(json.dumps({'value': value.get_current_value(), 'max': value.get_maximum_value()}))


if __name__ == '__main__':
    main()
