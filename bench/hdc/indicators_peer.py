#!/usr/bin/python3
"""The four screening indicators computed with pandas from a local_hdc.db, the way an analyst
would do it by hand: the peer that bench/run measures calculate_indicators against. Prints the
same JSON report, so that the two can also be compared.

    indicators_peer.py STORE [YYYY-MM-DD]   (the day defaults to 2025-10-01, as in hdc-bench)
"""
import datetime
import json
import sqlite3
import sys

import pandas as pd

NULL = "\0null"  # stands for a missing value where pandas would otherwise drop it
THAI = ["099", "99"]


def clean(s):
    return s.where(s.isna(), s.astype(str).str.strip()).fillna(NULL)


def birth_parts(b):
    if b == NULL:
        return 1900, None
    b = b.ljust(8, "0")
    year = int(b[0:4]) if b[0:4].isdigit() else 1900
    month = int(b[4:6]) if b[4:6].isdigit() and int(b[4:6]) else 1
    day = int(b[6:8]) if b[6:8].isdigit() and int(b[6:8]) else 1
    try:
        datetime.date(year, month, day)
        return year, month * 100 + day
    except ValueError:
        return year, None


def serv_date(d):
    if d == NULL or len(d) != 8 or not d.isdigit():
        return None
    try:
        datetime.date(int(d[0:4]), int(d[4:6]), int(d[6:8]))
        return int(d)
    except ValueError:
        return None


def main():
    store = sys.argv[1]
    today = datetime.date.fromisoformat(sys.argv[2] if len(sys.argv) > 2 else "2025-10-01")
    con = sqlite3.connect(store)
    person = pd.read_sql("SELECT pid, cid, birth, typearea, sex, discharge, nation, hospcode "
                         "FROM person ORDER BY rowid", con)
    sp = pd.read_sql("SELECT pid, seq, ppspecial, date_serv FROM specialpp", con)
    try:
        dx = pd.read_sql("SELECT pid, seq, diagcode FROM diagnosis_opd", con)
    except Exception:
        dx = pd.DataFrame({"pid": [], "seq": [], "diagcode": []}, dtype=object)

    hospcode = person["hospcode"].iloc[0] if len(person) else "07001"
    for c in ["pid", "cid", "sex", "typearea", "nation", "discharge", "birth"]:
        person[c] = clean(person[c])
    person.loc[person["discharge"].isin([NULL, "", "nan", "None", "NULL"]), "discharge"] = "9"
    parts = person["birth"].map(birth_parts)
    person["by"] = parts.map(lambda p: p[0])
    person["bmd"] = parts.map(lambda p: p[1])
    for c in ["pid", "seq"]:
        sp[c] = clean(sp[c])
        dx[c] = clean(dx[c])
    sp["ppspecial"] = clean(sp["ppspecial"]).str.upper()
    dx["diagcode"] = clean(dx["diagcode"]).str.upper()
    sp["d"] = clean(sp["date_serv"]).map(serv_date)
    sp = sp[sp["d"].notna()]
    visits = dx[["pid", "seq"]].drop_duplicates()
    sp = sp.merge(visits, on=["pid", "seq"])
    code = dx["diagcode"]
    hep_b = set(dx.loc[code.str.startswith(("B180", "B181", "B16")), "pid"])
    hep_c = set(dx.loc[code.str.startswith(("B182", "B171")), "pid"])

    base = person[(person["discharge"] == "9") & person["typearea"].isin(["1", "3"]) &
                  person["nation"].isin(THAI)]
    thai = person[person["nation"].isin(THAI)]
    cols = ["pid", "cid", "nation", "sex", "by", "bmd"]
    y0 = today.year + (1 if today.month >= 10 else 0)
    data = []
    for y in range(y0 - 5, y0 + 1):
        lo, hi = (y - 1) * 10000 + 1001, y * 10000 + 930
        period = sp[(sp["d"] >= lo) & (sp["d"] <= hi)]
        age = y - base["by"]

        def screened(codes, persons, lo_age=None, hi_age=None, sex=None):
            j = period[period["ppspecial"].isin(codes)].merge(persons[cols], on="pid")
            if lo_age is not None:
                j = j[j["nation"].isin(THAI) & j["bmd"].notna()]
                if sex:
                    j = j[j["sex"] == sex]
                d = j["d"].astype(int)
                a = d // 10000 - j["by"] - ((d % 10000) < j["bmd"]).astype(int)
                j = j[(a >= lo_age) & (a <= hi_age)]
            return int(j["cid"].nunique())

        older = base[base["by"] <= 1992]
        data.append({
            "b_year": str(y + 543),
            "colon_cancer": {"target": int(base.loc[(age >= 50) & (age <= 70), "cid"].nunique()),
                             "screened": screened(["1B0060", "1B0061"], person, 50, 70)},
            "cervical_cancer_5y": {
                "target": int(base.loc[(base["sex"] == "2") & (age >= 30) & (age <= 60),
                                       "cid"].nunique()),
                "screened": screened(["1B0046"], person, 30, 60, "2")},
            "hepatitis_b": {"target": int(older.loc[~older["pid"].isin(hep_b), "cid"].nunique()),
                            "screened": screened(["1B0101", "1B0100"], thai)},
            "hepatitis_c": {"target": int(older.loc[~older["pid"].isin(hep_c), "cid"].nunique()),
                            "screened": screened(["1B0111", "1B0110"], thai)},
        })
    print(json.dumps({"hospcode": hospcode, "data": data}, ensure_ascii=False,
                     separators=(",", ":")))


if __name__ == "__main__":
    main()
