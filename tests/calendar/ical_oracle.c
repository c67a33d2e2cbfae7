/* Expected occurrences of the recurrence table computed with libical.
 * Reads the lines of rrule_oracle.py on standard input and writes, per
 * case, "id<TAB>occurrences" (comma-separated UTC texts, "-" when none, or
 * "refused" when libical does not read the rule). The DTSTART is an
 * occurrence of its own, RDATEs are added and EXDATEs removed, as the
 * calendar does. */
#include <libical/ical.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Rows may be longer: split cuts off the tenth field at its separator and drops the rest, so a row
   of twelve fields still counts as ten. A shorter row ends the program with status 1. */
#define MAX_FIELDS 10
#define MAX_TIMES 256

/* Works in place: separators become terminators and parts point into line, which must outlive
   them. Empty fields are kept, so "a,,b" gives three parts. */
static int split(char* line, char sep, char** parts, int max) {
  int n = 0;
  char* p = line;
  while (n < max) {
    parts[n++] = p;
    char* q = strchr(p, sep);
    if (q == NULL) break;
    *q = '\0';
    p = q + 1;
  }
  return n;
}

static icaltimezone* zone_of(const char* zone) {
  if (strcmp(zone, "Z") == 0) return icaltimezone_get_utc_timezone();
  if (strcmp(zone, "-") == 0) return NULL;
  return icaltimezone_get_builtin_timezone(zone);
}

static time_t instant(struct icaltimetype t, icaltimezone* zone) {
  if (t.is_date == 0 && zone == NULL) return icaltime_as_timet(t); /* floating: its fields as UTC */
  return icaltime_as_timet_with_zone(t, zone);
}

/* A text marked as UTC stays UTC; the zone is attached only to a text without that mark. */
static struct icaltimetype parse_time(const char* text, icaltimezone* zone) {
  struct icaltimetype t = icaltime_from_string(text);
  if (!icaltime_is_utc(t) && zone != NULL) t = icaltime_set_timezone(&t, zone);
  return t;
}

/* Compares instead of subtracting, because a difference of two time_t values may not fit the int
   result. */
static int compare(const void* a, const void* b) {
  time_t x = *(const time_t*)a, y = *(const time_t*)b;
  return x < y ? -1 : x > y;
}

int main(void) {
  char line[4096];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    char* f[MAX_FIELDS];
    if (split(line, '\t', f, MAX_FIELDS) != MAX_FIELDS) return 1;
    icaltimezone* zone = zone_of(f[3]);
    int count = atoi(f[7]);
    struct icaltimetype start = parse_time(f[2], zone);
    /* The error number stays set until cleared, so a refused row would otherwise make the
       following ones look refused too. */
    icalerror_clear_errno();
    struct icalrecurrencetype rule = icalrecurrencetype_from_string(f[4]);
    if (rule.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) {
      printf("%s\trefused\n", f[0]);
      continue;
    }
    time_t times[MAX_TIMES];
    int n = 0;
    icalrecur_iterator* it = icalrecur_iterator_new(rule, start);
    if (it == NULL) {
      printf("%s\trefused\n", f[0]);
      continue;
    }
    /* The start goes in whether or not the rule selects it. If the iterator yields it again, the
       duplicate is dropped after sorting. */
    times[n++] = instant(start, zone);
    struct icaltimetype next;
    /* The 16 extra occurrences make up for duplicates and excluded times, which do not count
       towards the output. */
    for (int i = 0; i < count + 16 && n < MAX_TIMES; ++i) {
      next = icalrecur_iterator_next(it);
      if (icaltime_is_null_time(next)) break;
      times[n++] = instant(next, zone);
    }
    icalrecur_iterator_free(it);
    char* list[64];
    if (strcmp(f[6], "-") != 0) {
      int k = split(f[6], ',', list, 64);
      for (int i = 0; i < k && n < MAX_TIMES; ++i)
        times[n++] = instant(parse_time(list[i], zone), zone);
    }
    /* Sorting merges the added dates into the rule's times and brings equal instants together,
       which the comparison with the previous entry below depends on. */
    qsort(times, (size_t)n, sizeof times[0], compare);
    time_t excluded[64];
    int e = 0;
    if (strcmp(f[5], "-") != 0) {
      int k = split(f[5], ',', list, 64);
      for (int i = 0; i < k; ++i) excluded[e++] = instant(parse_time(list[i], zone), zone);
    }
    printf("%s\t", f[0]);
    int written = 0;
    /* Only written entries count towards the limit; skipped ones do not. */
    for (int i = 0; i < n && written < count; ++i) {
      if (i > 0 && times[i] == times[i - 1]) continue;
      int skip = 0;
      for (int j = 0; j < e; ++j) skip |= excluded[j] == times[i];
      if (skip) continue;
      char text[32];
      struct tm tm;
      gmtime_r(&times[i], &tm);
      strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
      printf("%s%s", written++ ? "," : "", text);
    }
    printf("%s\n", written ? "" : "-");
  }
  return 0;
}
