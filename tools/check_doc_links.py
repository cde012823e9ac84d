#!/usr/bin/env python3
"""Checks that every relative link of the Markdown pages names a file, and a heading there."""
import collections
import os
import re
import sys

LINK = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)\)')
FENCE = re.compile(r'^\s*(```|~~~)')
CODE_SPAN = re.compile(r'`+[^`]*`+')
SKIPPED_FOLDERS = {'.git', 'node_modules'}


def slug(heading):
    """The anchor a heading gets: lower case, punctuation dropped, blanks as hyphens."""
    text = CODE_SPAN.sub(lambda m: m.group(0).strip('`'), heading.strip()).lower()
    return re.sub(r'[^\w\- ]', '', text).replace(' ', '-')


def prose_lines(path):
    """The lines of a page outside fenced code, with code spans blanked, numbered from 1."""
    in_fence = False
    with open(path, encoding='utf-8') as page:
        for number, line in enumerate(page, 1):
            if FENCE.match(line):
                in_fence = not in_fence
                continue
            if not in_fence:
                yield number, line.rstrip('\n')


def anchors(path):
    """Every anchor of a page, a repeated heading's with -1, -2, ... after it."""
    seen = collections.Counter()
    found = set()
    for _, line in prose_lines(path):
        match = re.match(r'^#{1,6} (.*)$', line)
        if match:
            base = slug(match.group(1))
            found.add(base if seen[base] == 0 else f'{base}-{seen[base]}')
            seen[base] += 1
    return found


def pages(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [s for s in subfolders
                         if s not in SKIPPED_FOLDERS and not s.startswith('build')]
        for name in sorted(files):
            if name.endswith('.md'):
                yield os.path.join(folder, name)


def check(root):
    problems = []
    cache = {}
    for page in pages(root):
        for number, line in prose_lines(page):
            for target in LINK.findall(CODE_SPAN.sub('', line)):
                if re.match(r'^[a-z]+:', target):
                    continue
                path, _, anchor = target.partition('#')
                file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                where = f'{os.path.relpath(page, root)}:{number}: {target}'
                if not os.path.exists(file):
                    problems.append(f'{where}: no file {os.path.relpath(file, root)}')
                    continue
                if anchor and file.endswith('.md'):
                    if file not in cache:
                        cache[file] = anchors(file)
                    if anchor not in cache[file]:
                        problems.append(f'{where}: no heading #{anchor} in '
                                        f'{os.path.relpath(file, root)}')
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    print(f'{len(problems)} broken links' if problems else 'every relative link resolves')
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
