/*
 * Writes the Python module dq_controller/_contract.py from the slot tables
 * of dq_block_contract.h, so that the header stays the one source of the
 * slots, their names, units and descriptions.
 *   contract_module OUTPUT.py
 * The file is written beside OUTPUT and renamed into place.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dq_block_contract.h"

struct slot_row {
    int slot;
    const char* name;
    const char* unit;
    const char* description;
};

#define DQ_SLOT_ROW(slot, name, unit, description) {slot, name, unit, description},

static const struct slot_row input_rows[] = {DQ_INPUT_SLOT_TABLE(DQ_SLOT_ROW)};
static const struct slot_row output_rows[] = {DQ_OUTPUT_SLOT_TABLE(DQ_SLOT_ROW)};

/* A Python string literal: double quotes, backslash and quote escaped. */
static void put_string(FILE* f, const char* s)
{
    fputc('"', f);
    for (; *s; ++s) {
        if (*s == '"' || *s == '\\') {
            fputc('\\', f);
        }
        fputc(*s, f);
    }
    fputc('"', f);
}

static void put_rows(FILE* f, const char* name, const struct slot_row* rows, size_t n)
{
    size_t i;
    fprintf(f, "%s = (\n", name);
    for (i = 0; i < n; ++i) {
        fprintf(f, "    (%d, ", rows[i].slot);
        put_string(f, rows[i].name);
        fputs(", ", f);
        put_string(f, rows[i].unit);
        fputs(", ", f);
        put_string(f, rows[i].description);
        fputs("),\n", f);
    }
    fputs(")\n", f);
}

static int write_module(FILE* f)
{
    fputs("# Generated from dq_block_contract.h by contract_module; do not edit.\n", f);
    fputs("# Rows: (slot, name, unit, description), in slot order.\n\n", f);
    fprintf(f, "INPUT_SLOTS = %d\n", DQ_INPUT_SLOTS);
    fprintf(f, "OUTPUT_SLOTS = %d\n", DQ_OUTPUT_SLOTS);
    fprintf(f, "OUTPUT_VALUE_SLOTS = %d\n", DQ_OUTPUT_VALUE_SLOTS);
    fprintf(f, "FIRST_SPARE = %d\n\n", DQ_OUT_FIRST_SPARE);
    put_rows(f, "INPUT_ROWS", input_rows, sizeof input_rows / sizeof input_rows[0]);
    fputs("\n", f);
    put_rows(f, "OUTPUT_ROWS", output_rows, sizeof output_rows / sizeof output_rows[0]);
    return ferror(f) ? -1 : 0;
}

int main(int argc, char** argv)
{
    char* tmp;
    FILE* f;
    int ok;
    if (argc != 2) {
        fprintf(stderr, "usage: contract_module OUTPUT.py\n");
        return 2;
    }
    tmp = malloc(strlen(argv[1]) + 5);
    if (!tmp) {
        fprintf(stderr, "contract_module: out of memory\n");
        return 1;
    }
    strcpy(tmp, argv[1]);
    strcat(tmp, ".tmp");
    f = fopen(tmp, "w");
    if (!f) {
        perror(tmp);
        free(tmp);
        return 1;
    }
    ok = write_module(f) == 0;
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp, argv[1]) != 0) {
        perror(argv[1]);
        remove(tmp);
        free(tmp);
        return 1;
    }
    free(tmp);
    return 0;
}
