#!/usr/bin/env python3
"""Writes the older save layouts the server still reads, as small fixtures.

Independent of the server's own writer: the byte layout is spelled out here
from the format's description, so a fault shared by the C++ writer and reader
cannot hide. Run once; the output is committed:

    tools/savegen/make_old_saves.py libs/server/tests/data/saves

  v1.sav   the first version: the whole world in one file without header
  v2/      the directory layout whose world file has record version 0 (no guilds)
"""

import math
import os
import struct
import sys

HEADER = b"QSAVE\x00" + struct.pack("<H", 1)

# Enumeration indexes.
CLAY, STONE, WOOD = 0, 1, 3
TOWN_HALL, HOUSE, WALL = 2, 1, 3
SOLDIER, VILLAGER, SCOUT = 0, 1, 2
PLAN_SUPPLY = 11


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def f64(x):
    return struct.pack("<d", x)


def f32(x):
    return struct.pack("<f", x)


def flag(b):
    return b"\x01" if b else b"\x00"


def option(value, encode):
    return b"\x00" if value is None else b"\x01" + encode(value)


def text(s):
    b = s.encode("utf-8")
    return varint(len(b)) + b


def seq(items, encode):
    return varint(len(items)) + b"".join(encode(i) for i in items)


def point(p):
    return f64(p[0]) + f64(p[1]) + f64(p[2])


def unit_vector(x, y, z):
    n = math.sqrt(x * x + y * y + z * z)
    return (x / n, y / n, z / n)


def player(byte):
    return bytes([byte]) * 32


def stock(entries):
    return seq(entries, lambda e: bytes([e[0]]) + varint(e[1]))


def world_header(password=None):
    # seed, max players, min players, third and fourth settings, speed,
    # password, late join, spawn latitude, longitude, radius, spacing
    return (varint(99) + varint(8) + varint(1) + varint(15) + varint(7) + f64(60.0) +
            option(password, text) + flag(False) + f64(42.5) + f64(12.5) + f64(700.0) + f32(0.9))


def player_record(pid, name, territory=None, home=None):
    return (pid + text(name) + option(territory, lambda t: point(t[0]) + f64(t[1])) + option(home, point))


def order(tag, payload):
    """A unit's task: the tag, then its fields."""
    if tag == 0:  # fell trees, optional first tree
        return varint(0) + option(payload, varint)
    if tag in (1, 2):  # mine a vein, build a site
        return varint(tag) + varint(payload)
    building, slot = payload  # work a building, in a slot
    return varint(3) + varint(building) + bytes([slot])


def building(bid, owner, kind, at, complete=True, contents=(), owed=(), crop=None, level=1, capital=False):
    return (varint(bid) + owner + bytes([kind]) + point(at) + f32(0.5) + seq([], point) + varint(800) +
            stock(contents) + flag(complete) + stock(owed) + option(crop, lambda c: bytes([c])) + f32(1.0) +
            bytes([level]) + flag(capital))


def unit(uid, owner, kind, path, start=0.0, speed=0.0, activity=0, carrying=(), task=None):
    return (varint(uid) + owner + bytes([kind]) + seq(path, point) + f64(start) + f64(speed) + bytes([activity]) +
            stock(carrying) + option(task, lambda t: order(*t)))


def job(uid, task, phase, claim=None, source=None, warehouse=None, site=None, supply=None, wanted=None,
        attempts=0, started_at=0.0, wake_at=-math.inf):
    return (varint(uid) + order(*task) + bytes([phase]) + option(claim, varint) + option(source, varint) +
            option(warehouse, varint) + option(site, varint) + option(supply, varint) +
            option(wanted, lambda w: bytes([w])) + varint(attempts) + f64(started_at) + f64(wake_at))


ANNA, BEA = player(1), player(2)
NORTH = (0.0, 0.0, 1.0)


def v1_file():
    hall_a1 = NORTH
    hall_a2 = unit_vector(0.0, 0.1, 1.0)     # about 1270 units from the first
    hall_b = unit_vector(0.2, 0.0, 1.0)
    near_a1 = unit_vector(0.005, 0.0, 1.0)   # about 64 units from Anna's first hall
    near_b = unit_vector(0.205, 0.0, 1.0)    # Anna's, but far from both her halls
    buildings = [
        building(4, ANNA, TOWN_HALL, hall_a1, capital=True, contents=[(WOOD, 120), (STONE, 30)]),
        building(5, ANNA, TOWN_HALL, hall_a2),
        building(6, BEA, TOWN_HALL, hall_b, capital=True),
        building(7, ANNA, HOUSE, near_a1, complete=False, owed=[(WOOD, 40)]),
        building(8, ANNA, HOUSE, near_b),
        building(9, BEA, WALL, unit_vector(0.2, 0.004, 1.0)),
    ]
    units = [
        unit(3, ANNA, VILLAGER, [near_a1], task=(1, 11), carrying=[(CLAY, 2)]),
        unit(4, BEA, SCOUT, [hall_b, unit_vector(0.21, 0.0, 1.0)], start=100.0, speed=2.5, activity=1),
    ]
    trees = [((1 << 48) | (100 << 24) | 200, 1000.0), ((4 << 48) | (7 << 24) | 9, math.inf)]
    return (world_header(password="segreto") + f64(5_000_000.0) + varint(1) +
            seq([player_record(ANNA, "Anna", (NORTH, 700.0), NORTH), player_record(BEA, "Bea")], lambda b: b) +
            seq(units, lambda b: b) + varint(0) +
            seq([(11, 40)], lambda v: varint(v[0]) + varint(v[1])) +
            seq(buildings, lambda b: b) + varint(0) +
            seq(trees, lambda t: varint(t[0]) + f64(t[1])))


def v2_files():
    hall = unit_vector(0.0, 0.02, 1.0)
    site = unit_vector(0.0, 0.021, 1.0)
    world = (HEADER + varint(0) + world_header() + f64(2_000_000.5) + varint(1) +
             seq([player_record(ANNA, "Anna", (hall, 650.0), hall)], lambda b: b) +
             varint(10) + varint(20) + seq([building(15, ANNA, WALL, unit_vector(0.3, 0.0, 1.0))], lambda b: b))
    overlays = (HEADER + varint(0) + seq([(11, 40)], lambda v: varint(v[0]) + varint(v[1])) +
                seq([((2 << 48) | 5, 1_500_000.0)], lambda t: varint(t[0]) + f64(t[1])))
    settlement = (HEADER + varint(0) + varint(12) + ANNA + point(hall) +
                  seq([(11, 2)], lambda m: varint(m[0]) + varint(m[1])) +        # miners
                  seq([], lambda w: b"") +                                         # workers
                  seq([(CLAY, 1), (WOOD, 2)], lambda g: bytes([g[0]]) + varint(g[1])) +
                  varint(1) + varint(2) + f64(1_999_000.0) +                       # builders, idle, produced until
                  seq([(WOOD, 0.003)], lambda r: bytes([r[0]]) + f64(r[1])) +
                  flag(False) + f64(2_050_000.0) + varint(6) + varint(5) + varint(0) + f32(1.0) +
                  seq([building(12, ANNA, TOWN_HALL, hall, capital=True, level=2),
                       building(13, ANNA, HOUSE, site, complete=False, owed=[(WOOD, 40), (STONE, 10)])],
                      lambda b: b) +
                  seq([unit(8, ANNA, VILLAGER, [hall], task=(2, 13))], lambda b: b) +
                  seq([job(8, (2, 13), PLAN_SUPPLY, warehouse=12, site=13, wanted=WOOD, attempts=2,
                           wake_at=2_000_100.0)], lambda b: b))
    traveller = (HEADER + varint(0) + seq([unit(9, ANNA, SCOUT, [unit_vector(0.0, 1.0, 0.1)])], lambda b: b) +
                 seq([], lambda b: b))
    return {"world.qsave": world, "overlays.qsave": overlays, "settlements/12.qsave": settlement,
            "travelers/2.qsave": traveller}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(os.path.join(out, "v2", "settlements"), exist_ok=True)
    os.makedirs(os.path.join(out, "v2", "travelers"), exist_ok=True)
    with open(os.path.join(out, "v1.sav"), "wb") as f:
        f.write(v1_file())
    for name, data in v2_files().items():
        with open(os.path.join(out, "v2", name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
