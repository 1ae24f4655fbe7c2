#!/usr/bin/env python3
"""Writes standin_squad.txt: a squad of 50 against a boss and two adds.

    python3 tools/scenarios/make_squad.py > tools/scenarios/standin_squad.txt

The script is generated because a squad's fight is some two hundred thousand
statements; the output is kept beside this generator, and the seed makes it
the same on every run. The squad: 10 subgroups of 5, every profession, most
players with an elite specialisation, each with armour and trinkets (an
upgrade whose tiers the armour shares), weapons, three traits; the rangers'
pets. In each subgroup the first member gives boons to the five, the second
heals them, the last three and a third of the others put conditions on the
boss. A player is downed and revived, one dies, a player outside the
squad strikes and leaves, a squad member leaves the map and the squad, and
then a player joins the squad in an eleventh subgroup and strikes from then
on, so that the squad never holds more than the game's 50; about three
minutes of fight, then the squad leaves combat.
"""

import random

SEED = 1154
FIGHT_START = 1000  # the system knows the agents from its first frames
FIGHT_MS = 180000
BOSS_HEALTH = 75000000
# The squad's pace: each player strikes every STRIKE_MS; each subgroup's
# boons are given anew every BOON_MS and expire just before; its healer heals
# each round. Together with the conditions some 1300 statements a second,
# which the game reports as a couple of thousand events a second.
STRIKE_MS = 125
BOON_MS = 1000
BOON_DURATION = BOON_MS - 50

NAMES = [
    "Aldric", "Brenna", "Caspian", "Dalia", "Eamon", "Fenna", "Garrick", "Halina", "Isolde", "Jorund",
    "Kaelen", "Liora", "Marek", "Nerys", "Osric", "Petra", "Quill", "Rowena", "Soren", "Tamsin",
    "Ulric", "Vesna", "Wendel", "Xanthe", "Yorick", "Zelda", "Anwen", "Bastian", "Corin", "Delphine",
    "Emrys", "Freya", "Gideon", "Hespera", "Ivo", "Junia", "Korrin", "Lysandra", "Milo", "Nadira",
    "Oren", "Perrin", "Quenby", "Rhosyn", "Stellan", "Thora", "Ulla", "Vidar", "Wynne", "Yselda",
]
# Elite specialisations of each profession (1 to 9) the world's content knows.
ELITES = {1: [27, 62], 2: [18, 61], 3: [43, 57], 4: [5, 55], 5: [7, 58],
          6: [48, 56], 7: [40, 59], 8: [34, 60], 9: [52, 63]}
# Each profession's two strikes.
STRIKES = {1: (9137, 9146), 2: (14369, 14375), 3: (5827, 5828), 4: (12470, 12524), 5: (13004, 13010),
           6: (5492, 5536), 7: (10174, 10221), 8: (10527, 10533), 9: (26679, 27074)}
STRIKE_NAMES = {1: ("Faithful Strike", "True Strike"), 2: ("Axe Swing", "Rampage"),
                3: ("Jab", "Blunderbuss"), 4: ("Long Range Shot", "Rapid Fire"),
                5: ("Double Strike", "Heartseeker"), 6: ("Fireball", "Lightning Strike"),
                7: ("Mind Slash", "Mirror Blade"), 8: ("Life Siphon", "Dark Path"),
                9: ("Surge of the Mists", "Citadel Bombardment")}
BOONS = [(740, "Might"), (725, "Fury"), (717, "Protection"), (1187, "Quickness"), (30328, "Alacrity"),
         (718, "Regeneration")]
CONDITIONS = [(736, "Bleeding"), (737, "Burning"), (723, "Poison")]
HEAL_SKILL = (9120, "Healing Pulse")
REVIVE_SKILL = (1066, "Revive")
BOSS_SKILLS = [(20000, "Guardian Smash"), (20001, "Magic Aura"), (20002, "Distributed Magic")]
ADD_SKILL = (20010, "Seeker Pulse")
PET_SKILL = (12345, "Maul")
BREAK_SKILL = (5537, "Static Field")

# Attribute indexes of the stats: 0 power, 2 toughness, 5 healing, 6
# condition damage, 7 concentration, 8 ferocity. Each role leads the squad
# in one of the four attributes a log's agent table shows (2, 7, 5, 6).
ROLE_STATS = {
    "power": [(0, 63), (2, 63), (8, 45)],
    "condition": [(6, 63), (0, 45), (2, 25)],
    "boons": [(7, 63), (0, 45), (2, 45)],
    "healing": [(5, 63), (2, 45), (7, 45)],
}


def out(line=""):
    print(line)


def main():
    rng = random.Random(SEED)
    # The joining player's own numbers, so that the others' stay as they were.
    joiner_rng = random.Random(SEED + 1)
    out("# A squad of 50 (10 subgroups of 5) against a marked boss and two adds,")
    out("# written by make_squad.py beside it (do not edit by hand). Every player has")
    out("# gear with an upgrade whose tiers the armour shares, weapons, three traits")
    out("# and most an elite; boons and conditions are applied, ticked and removed,")
    out("# strikes crit and glance, a player is downed and revived, one dies, an")
    out("# outsider strikes and leaves, a member leaves and then one joins (never")
    out("# more than 50 in the squad); three minutes of fight, then the squad")
    out("# leaves combat and the fight's log is saved.")
    # A map of the 1154 type: the players' attribute columns are written only
    # in its fights.
    out("map 1154")
    out("setting boss_encounter_saving 1")
    out()
    for skill, name in BOONS:
        out(f"skill {skill} boon {name}")
    for skill, name in CONDITIONS:
        out(f"skill {skill} condition {name}")
    for p in sorted(STRIKES):
        for skill, name in zip(STRIKES[p], STRIKE_NAMES[p]):
            out(f"skill {skill} plain {name}")
    for skill, name in [HEAL_SKILL, REVIVE_SKILL, ADD_SKILL, PET_SKILL, BREAK_SKILL] + BOSS_SKILLS:
        out(f"skill {skill} plain {name}")
    out()

    players = []
    for i, name in enumerate(NAMES):
        profession = i % 9 + 1
        subgroup = i // 5 + 1
        slot = i % 5
        role = "boons" if slot == 0 else "healing" if slot == 1 else "condition" if slot >= 3 and i % 3 else "power"
        elite = ELITES[profession][i % 2] if i % 4 != 3 else 0
        players.append({"name": name, "profession": profession, "subgroup": subgroup, "role": role,
                        "elite": elite, "index": i})
    # The player who joins mid-fight; its index places it beside the others.
    joiner = {"name": "Zephyrine", "profession": 7, "subgroup": 11, "role": "power", "elite": 59, "index": 50}
    x0 = -400
    for p in players + [joiner]:
        words = [f"player {p['name']}"]
        if p["index"] == 0:
            words.append("self")
        words += [f"squad {p['subgroup']}", f"profession {p['profession']}"]
        if p["elite"]:
            words.append(f"elite {p['elite']}")
        r = joiner_rng if p is joiner else rng
        words.append(f"at {x0 + 16 * p['index']} {r.randint(-300, 300)} 0")
        out(" ".join(words))
    # A player outside the squad who strikes the boss and leaves mid-fight.
    out("player Drifter profession 3 at 300 300 0")
    rangers = [p for p in players if p["profession"] == 4]
    pets = []
    for n, p in enumerate(rangers):
        pet = f"Pet{n + 1}"
        pets.append((pet, p))
        out(f"npc {pet} species 5000 owner {p['name']} at {x0 + 16 * p['index']} 20 0")
    out(f"npc Boss species 15438 mark 1 hostile health {BOSS_HEALTH} at 0 600 0 called Vale Guardian")
    out("npc SeekerA species 15426 hostile health 400000 at -200 650 0 called Seeker")
    out("npc SeekerB species 15426 hostile health 400000 at 200 650 0 called Seeker")
    out()

    out("# What the attribute model reads: the boons' and conditions' facts, the")
    out("# species' coefficients, each player's gear, traits and elite, and the")
    out("# tiers of an upgrade each player's armour shares.")
    out("fact 740 6 constant 30")
    out("fact 725 8 constant 40")
    out("fact 736 ref12 linear 2 level 0.25 attribute 0.06")
    out("fact 737 ref12 linear 8 level 1 attribute 0.155")
    out("fact 723 ref12 linear 4 level 0.5 attribute 0.1")
    out("traited 717 Percentage = 10")
    out("traited 717 From Attribute = 3")
    out("traited 717 To Attribute = 1")
    out("species 15438 4 4 4 4 1 1")
    out("species 15426 2 2 2 2 1 1")
    out("species 5000 2 2 2 2 0.5 0.5 minion 1.5 1 1 1 2 2")
    # Rune-like upgrades: four, each player wears one of them on its armour.
    for u in range(4):
        base = 31000 + 10 * u
        attribute_type = [14, 6, 4, 12][u]
        out(f"fact {base + 1} {attribute_type} constant 25")
        out(f"fact {base + 2} {attribute_type} constant 50")
        out(f"fact {base + 3} {attribute_type} constant 75")
        out(f"upgrade {3000 + u} tiers 3 tier {base + 1} tier {base + 2} tier {base + 3}")
    # Trait skills: a constant on one attribute each.
    trait_types = [14, 16, 18, 20, 12, 6, 4, 8]
    for t in range(8):
        out(f"fact {32000 + t} {trait_types[t]} constant {20 + 10 * t}")
    item = 10000
    for p in players + [joiner]:
        stats = ROLE_STATS[p["role"]]
        r = joiner_rng if p is joiner else rng
        upgrade = 3000 + ["power", "condition", "boons", "healing"].index(p["role"])
        for slot in range(2, 14):
            item += 1
            factor = 1 if slot <= 8 else 0.5
            words = [f"gear {p['name']} {slot} {item} factor {factor}"]
            for attribute, value in stats:
                words.append(f"stat {attribute} {value + r.randint(0, 12)}")
            if slot in (3, 4, 5):
                words.append(f"upgrade {upgrade}")
            out(" ".join(words))
        for slot in (16, 17):
            item += 1
            words = [f"gear {p['name']} {slot} {item} type 5 factor 1"]
            for attribute, value in stats[:2]:
                words.append(f"stat {attribute} {2 * value + r.randint(0, 20)}")
            out(" ".join(words))
        for k in range(3):
            trait = 100 + 60 * p["profession"] + 3 * k + p["index"] % 3
            out(f"trait {p['name']} {trait} skill {32000 + (p['index'] + k) % 8}")
    out()

    steps = []

    def at(ms, text):
        steps.append((ms, len(steps), text))

    names = [p["name"] for p in players]
    active = set(names)
    at(FIGHT_START, "enter " + " ".join(names + ["Drifter"] + [pet for pet, _ in pets]))
    at(FIGHT_START + 200, "enter Boss SeekerA SeekerB")
    end = FIGHT_START + FIGHT_MS
    downed = players[12]["name"]
    dead = players[27]["name"]
    t_down, t_revive, t_dead = FIGHT_START + 60000, FIGHT_START + 64000, FIGHT_START + 120000
    seekers_dead = FIGHT_START + 90000
    drifter_leaves = FIGHT_START + 75000
    # A squad member leaves the map, and the squad with it, before the
    # joiner comes: a power player of subgroup 8 who gives nobody boons.
    leaver = players[37]["name"]
    t_leave = FIGHT_START + 78000

    def gone(name, t):
        return name == leaver and t >= t_leave

    def alive(name, t):
        if name == dead and t >= t_dead:
            return False
        if name == downed and t_down <= t < t_revive:
            return False
        return not gone(name, t)

    # Strikes: each player every STRIKE_MS, staggered; a third crit, a few glance.
    for p in players:
        strikes = STRIKES[p["profession"]]
        t = FIGHT_START + 500 + 8 * p["index"]
        while t < end - 1500:
            if alive(p["name"], t):
                target = "Boss"
                if t < seekers_dead and p["index"] % 10 == 9:
                    target = "SeekerA" if p["index"] < 25 else "SeekerB"
                amount = rng.randint(800, 4200) if p["role"] == "power" else rng.randint(300, 1500)
                roll = rng.random()
                result = " crit" if roll < 0.35 else " glance" if roll > 0.97 else ""
                at(t, f"hit {p['name']} {target} {amount} skill {strikes[rng.randint(0, 1)]}{result}")
            t += STRIKE_MS
    at(FIGHT_START + 30000, "hit Drifter Boss 1200 skill 5827")
    at(drifter_leaves, "leave Drifter")
    at(t_leave, f"leave {leaver}")
    # The joining player: it appears, enters combat and strikes the boss.
    joins = FIGHT_START + 80000
    at(joins, f"join {joiner['name']}")
    at(joins + 500, f"enter {joiner['name']}")
    t = joins + 1000
    while t < end - 1500:
        roll = joiner_rng.random()
        result = " crit" if roll < 0.35 else " glance" if roll > 0.97 else ""
        skill = STRIKES[joiner["profession"]][joiner_rng.randint(0, 1)]
        at(t, f"hit {joiner['name']} Boss {joiner_rng.randint(800, 4200)} skill {skill}{result}")
        t += 250
    for pet, owner in pets:
        t = FIGHT_START + 700
        while t < end - 1500:
            at(t, f"hit {pet} Boss {rng.randint(200, 700)} skill {PET_SKILL[0]}")
            t += 1000
    # The boss strikes two players a second, the adds one each until they die.
    t = FIGHT_START + 1000
    while t < end - 1500:
        for _ in range(2):
            victim = rng.choice(names)
            if alive(victim, t):
                skill = rng.choice(BOSS_SKILLS)[0]
                barrier = f" barrier {rng.randint(100, 600)}" if rng.random() < 0.3 else ""
                at(t, f"hit Boss {victim} {rng.randint(1500, 4500)} skill {skill}{barrier}")
        if t < seekers_dead:
            for seeker in ("SeekerA", "SeekerB"):
                victim = rng.choice(names)
                if alive(victim, t):
                    at(t + 100, f"hit {seeker} {victim} {rng.randint(500, 1500)} skill {ADD_SKILL[0]}")
        t += 500
    # Boons: the subgroup's first member gives each of its five every boon
    # every BOON_MS (Might in stacks); they expire before the next round. Its
    # second member heals the five each round.
    groups = [players[g * 5:(g + 1) * 5] for g in range(10)]
    for g, members in enumerate(groups):
        giver, healer = members[0]["name"], members[1]["name"]
        t = FIGHT_START + 300 + 37 * g
        stack = 1000 * (g + 1)
        while t < end - 2000:
            for m in members:
                # A round's boons end before their holder leaves.
                if not alive(m["name"], t) or gone(m["name"], t + BOON_DURATION):
                    continue
                for skill, _ in BOONS:
                    stack += 1
                    if skill == 740:
                        for _ in range(5):
                            at(t, f"buff {giver} {m['name']} skill 740 duration {BOON_DURATION} stack {stack}")
                            stack += 1
                    else:
                        at(t, f"buff {giver} {m['name']} skill {skill} duration {BOON_DURATION} stack {stack}")
                    at(t + BOON_DURATION, f"remove {m['name']} skill {skill}")
            for m in members:
                if alive(m["name"], t + 20) and alive(healer, t):
                    at(t + 20, f"heal {healer} {m['name']} {rng.randint(400, 1800)} skill {HEAL_SKILL[0]}")
            t += BOON_MS
    # Conditions on the boss: each condition player applies Bleeding,
    # Burning and Poison every three seconds for 2.9 s and ticks them every
    # second; the boss's stacks of each expire together.
    condis = [p for p in players if p["role"] == "condition"]
    t = FIGHT_START + 800
    stack = 90000
    while t < end - 3500:
        for p in condis:
            if not alive(p["name"], t):
                continue
            for skill, _ in CONDITIONS:
                stack += 1
                at(t + 5, f"buff {p['name']} Boss skill {skill} duration 2900 stack {stack}")
                for k in (1000, 2000):
                    if alive(p["name"], t + k):
                        at(t + k, f"tick {p['name']} Boss {rng.randint(150, 900)} skill {skill}")
        for skill, _ in CONDITIONS:
            at(t + 2900, f"remove Boss skill {skill}")
        t += 3000
    # The boss's own Fury, stripped by a player every ten seconds; its
    # conditions on a player, cleansed by the healer.
    t = FIGHT_START + 5000
    while t < end - 5000:
        at(t, f"buff Boss Boss skill 725 duration 9000 stack {stack}")
        stack += 1
        at(t + 3000, f"remove Boss skill 725 by {players[(t // 1000) % 50]['name']}")
        victim = players[(t // 700) % 50]
        if not gone(victim["name"], t + 2000):
            at(t + 500, f"buff Boss {victim['name']} skill 737 duration 4000 stack {stack}")
            stack += 1
            at(t + 1500, f"tick Boss {victim['name']} 600 skill 737")
            healer = groups[victim["subgroup"] - 1][1]["name"]
            at(t + 2000, f"remove {victim['name']} skill 737 by {healer}")
        t += 10000
    # The breakbar phase, then crowd control from five players.
    for n in range(20):
        at(FIGHT_START + 40000 + 200 * n, f"breakbar {names[n]} Boss {rng.randint(100, 300)} skill {BREAK_SKILL[0]}")
    for n in range(5):
        at(FIGHT_START + 44000 + 100 * n, f"cc {names[20 + n]} Boss skill {BREAK_SKILL[0]}")
    # A down and its revive, a death, the adds killed.
    at(t_down, f"down {downed} by Boss skill {BOSS_SKILLS[0][0]}")
    at(t_revive, f"revive {downed} by {players[13]['name']} skill {REVIVE_SKILL[0]}")
    at(t_dead - 3000, f"down {dead} by Boss skill {BOSS_SKILLS[0][0]}")
    at(t_dead, f"kill {dead} by Boss skill {BOSS_SKILLS[0][0]}")
    at(seekers_dead - 100, f"health SeekerA 0")
    at(seekers_dead, f"kill SeekerA by {names[9]} skill {STRIKES[players[9]['profession']][0]}")
    at(seekers_dead + 50, f"health SeekerB 0")
    at(seekers_dead + 100, f"kill SeekerB by {names[29]} skill {STRIKES[players[29]['profession']][0]}")
    at(FIGHT_START + 100000, "health Boss 0.5")
    at(end - 200, "health Boss 0.1")
    at(end, "exit Boss SeekerA SeekerB")
    at(end + 200, "exit " + " ".join([n for n in names if n != leaver] + [joiner["name"]] + [pet for pet, _ in pets]))

    for ms, _, text in sorted(steps):
        out(f"at {ms} {text}")
    out(f"until {end + 400}")


main()
