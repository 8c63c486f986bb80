#!/usr/bin/env python3
"""The include graph of the client's layers, checked against their targets.

Reads the layers and what each may include from src/CMakeLists.txt (the
quarn_client_layer lines), every #include "..." of the client's sources
(tests aside: the test program links every layer) and of libs/ and engine/,
and prints the arrows between layers, then between the features of a layer
held in subfolders (world/<feature>, gameplay/<feature>, ...). It fails on:
  - an include that runs up, or across to a layer not named below it (the
    build refuses these too: this names them all at once, before a build);
  - a cycle between layers, or a source of libs/ or engine/ that includes the
    client.
Between the features of one layer, an include of another feature's cheap
header is the way features share vocabulary: its `*_types.hpp`, or a header
that includes none of the client's headers (a uniform's layout, a message).
The other includes between features are counted (listed with --list), and a
cycle made of them fails too; --left prints such cycles without failing.
"""
import collections
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))
SRC = os.path.join(ROOT, 'src')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LAYER = re.compile(r'^quarn_client_layer\((\w+)((?:\s+[^)]*)?)\)', re.M)
TYPES_RULE = ('world', 'gameplay')


def layers_from_cmake():
    text = open(os.path.join(SRC, 'CMakeLists.txt')).read()
    order, deps = [], {}
    for name, rest in LAYER.findall(text):
        words = rest.split()
        direct = []
        if 'DEPS' in words:
            for w in words[words.index('DEPS') + 1:]:
                if w.isupper():
                    break
                direct.append(w)
        for d in direct:
            if d not in deps:
                sys.exit(f'include-graph: {name} names {d}, which is not a layer above it in src/CMakeLists.txt')
        deps[name] = set(direct).union(*(deps[d] for d in direct)) if direct else set()
        order.append(name)
    return order, deps


def sources(top, skip_tests):
    for dp, dn, fn in os.walk(top):
        dn.sort()
        if skip_tests:
            dn[:] = [d for d in dn if d != 'tests']
        for f in sorted(fn):
            if f.endswith(('.hpp', '.cpp', '.h', '.c')):
                yield os.path.join(dp, f)


def resolve(path, name):
    """The client file (relative to src/) an include names, or None."""
    near = os.path.normpath(os.path.join(os.path.dirname(path), name))
    if os.path.isfile(near) and near.startswith(SRC + os.sep):
        return os.path.relpath(near, SRC)
    if os.path.isfile(os.path.join(SRC, name)):
        return os.path.normpath(name)
    return None


def client_includes(rel):
    path = os.path.join(SRC, rel)
    text = open(path, encoding='utf-8', errors='replace').read()
    return [t for t in (resolve(path, n) for n in INCLUDE.findall(text)) if t]


def is_cheap(rel):
    """A header another feature may include freely: its *_types.hpp, or one
    that includes none of the client's headers."""
    return rel.endswith('_types.hpp') or (rel.endswith('.hpp') and not client_includes(rel))


def feature_of(rel):
    parts = rel.split('/')
    return parts[1] if len(parts) > 2 else None  # a file right in the layer folder is no feature


def cycles(edges):
    """Strongly connected components of more than one node (Tarjan)."""
    index, low, stack, on, out, n = {}, {}, [], set(), [], [0]
    nodes = sorted(set(edges) | {b for bs in edges.values() for b in bs})

    def visit(v):
        index[v] = low[v] = n[0]
        n[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                out.append(sorted(comp))

    sys.setrecursionlimit(10000)
    for v in nodes:
        if v not in index:
            visit(v)
    return out


def main():
    args = sys.argv[1:]
    for a in args:
        if a not in ('--list', '--left'):
            sys.exit(f'include-graph: unknown option {a} (allowed: --list, --left)')
    strict = '--left' not in args
    order, allowed = layers_from_cmake()
    faults, left = [], []
    layer_edges = collections.Counter()
    feature_edges = collections.defaultdict(lambda: collections.defaultdict(list))
    types_faults = []
    for path in sources(SRC, skip_tests=True):
        rel = os.path.relpath(path, SRC)
        layer = rel.split('/')[0]
        if layer not in allowed:
            faults.append(f'{rel}: in no layer of src/CMakeLists.txt')
            continue
        text = open(path, encoding='utf-8', errors='replace').read()
        for name in INCLUDE.findall(text):
            target = resolve(path, name)
            if target is None:
                if name.startswith('quarn/'):
                    layer_edges[(layer, 'libs+engine')] += 1
                continue
            to = target.split('/')[0]
            if to == layer:
                a, b = feature_of(rel), feature_of(target)
                if a and b and a != b:
                    cheap = is_cheap(target)
                    feature_edges[layer][(a, b)].append((f'{rel} -> {target}', cheap))
                    if layer in TYPES_RULE and not cheap:
                        types_faults.append(f'{rel} -> {target}')
                continue
            layer_edges[(layer, to)] += 1
            if to not in allowed[layer]:
                below = ', '.join(sorted(allowed[layer], key=order.index)) or 'none'
                faults.append(f'{rel} includes {target}: {layer} may include only {below}')
    for top in ('libs', 'engine'):
        for path in sources(os.path.join(ROOT, top), skip_tests=False):
            text = open(path, encoding='utf-8', errors='replace').read()
            for name in INCLUDE.findall(text):
                if not name.startswith('quarn/') and resolve(path, name):
                    faults.append(f'{os.path.relpath(path, ROOT)} includes the client: {name}')

    print('layers, lowest first:', ' '.join(order))
    print('arrows between layers (includes):')
    for (a, b), k in sorted(layer_edges.items(), key=lambda e: (order.index(e[0][0]), e[0][1])):
        print(f'  {a} -> {b} ({k})')
    for layer in order:
        edges = feature_edges.get(layer)
        if not edges:
            continue
        print(f'arrows between the features of {layer}/ (includes; of them of cheap headers):')
        graph = collections.defaultdict(set)
        for (a, b), where in sorted(edges.items()):
            heavy = [w for w, cheap in where if not cheap]
            if heavy:
                graph[a].add(b)
            print(f'  {a} -> {b} ({len(where)}; {len(where) - len(heavy)})')
        for comp in cycles(graph):
            lines = [w for (a, b), ws in edges.items() if a in comp and b in comp for w, cheap in ws if not cheap]
            text = f'cycle between the features of {layer}/: {" ".join(comp)}\n      ' + '\n      '.join(sorted(set(lines)))
            (faults if strict else left).append(text)
    if types_faults:
        print(f'includes of another feature\'s header that is not cheap in {"/, ".join(TYPES_RULE)}/: '
              f'{len(types_faults)}' + ('' if '--list' in args else ' (listed with --list)'))
        if '--list' in args:
            for t in types_faults:
                print('  ' + t)
    for text in left:
        print('left to undo: ' + text)
    layer_graph = collections.defaultdict(set)
    for (a, b) in layer_edges:
        if b in allowed:
            layer_graph[a].add(b)
    for comp in cycles(layer_graph):
        faults.append('cycle between layers: ' + ' '.join(comp))
    if faults:
        print(f'\ninclude-graph: {len(faults)} fault(s):', file=sys.stderr)
        for f in faults:
            print('  ' + f, file=sys.stderr)
        return 1
    print('include-graph: no upward include, no cycle between layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
