#!/usr/bin/python3
"""Prints every sheet of the workbook named on the command line as openpyxl reads it (values
only), as one JSON object {"names": [...], "sheets": {name: [[cell, ...], ...]}}.

  xlsx_readback.py WORKBOOK.xlsx
"""
import json
import sys

import openpyxl


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: xlsx_readback.py WORKBOOK.xlsx")
    wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
    out = {"names": wb.sheetnames, "sheets": {}}
    for ws in wb.worksheets:
        out["sheets"][ws.title] = [list(r) for r in ws.iter_rows(values_only=True)]
    wb.close()
    json.dump(out, sys.stdout, ensure_ascii=False, default=str)


if __name__ == "__main__":
    main()
