#!/usr/bin/env python3
"""Expected occurrences of a table of recurrences, computed with dateutil.

Each case is one line on descriptor 3 (the test's result channel; standard
output is left alone), fields separated by tabs:
  id  kind  start  zone  rrule  exdates  rdates  count  expected  reason  libical  libical-reason
Set RRULE_ORACLE_RANDOM=n to add n rules drawn with a fixed seed.
kind is "same" (the calendar must give `expected`, which is dateutil's
answer), "instants" (the same, where dateutil's wall-clock instances are
read as RFC 5545 3.3.5 reads a local time: a time in a gap with the offset
before it, a repeated time as its first instant; the set of instants is
taken, so two instances at one instant are one occurrence), "differs" (an intended difference: `expected` is the calendar's
answer, written here, and dateutil's answer must differ from it; `reason`
says why) or "refused" (the calendar refuses the rule text). libical is
"same" when libical must give `expected` too, else "differs" (libical-reason
says why, where that is not the reason already given). zone is "Z"
for UTC starts, "-" for floating starts, else a tz database name. Lists are
comma-separated UTC texts (floating values are written as read). The DTSTART
is an occurrence of its own, as in iCalendar, unless it is an EXDATE.
"""
import itertools
import os
import sys

try:
    from dateutil import rrule as du
    from dateutil import tz
except ImportError:
    print("dateutil missing (Debian package python3-dateutil)", file=sys.stderr)
    sys.exit(2)
from datetime import datetime, timezone

results = os.fdopen(3, "w", 1)

SKIPPED = "a skipped time moves forward by the gap's length (RFC 5545 3.3.5); dateutil moves it back"
LIBICAL_SECOND_INSTANT = "libical reads a repeated time as its second instant; RFC 5545 and dateutil take the first"
LIBICAL_GAP = "libical moves a skipped time forward and keeps the shift on the instances that follow it"
LIBICAL_WEEK_YEAR = "libical's BYWEEKNO=-1 misses last weeks that reach into the next calendar year"

# id, start, zone, rrule, exdates, rdates, count, [kind, calendar's answer, reason, [libical]]
# The last, when given, says why libical departs from the row's kind: it
# differs from a "same" row, or agrees with a "differs" row.
CASES = [
    ("daily", "20250101T090000Z", "Z", "FREQ=DAILY", "", "", 5),
    ("daily-interval", "20250101T090000Z", "Z", "FREQ=DAILY;INTERVAL=3;COUNT=4", "", "", 6),
    ("daily-until", "20250101T090000Z", "Z", "FREQ=DAILY;UNTIL=20250105T090000Z", "", "", 8),
    ("daily-until-between", "20250101T090000Z", "Z", "FREQ=DAILY;UNTIL=20250104T000000Z", "", "", 8),
    ("weekly-byday", "20250106T100000Z", "Z", "FREQ=WEEKLY;BYDAY=MO,WE,FR", "", "", 9),
    ("weekly-interval-wkst-mo", "19970805T090000Z", "Z", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO", "", "", 6),
    ("weekly-interval-wkst-su", "19970805T090000Z", "Z", "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU", "", "", 6),
    ("weekly-before-1970", "19691218T000000Z", "Z", "FREQ=WEEKLY;INTERVAL=2", "", "", 5),
    ("monthly-last-friday", "20250131T100000Z", "Z", "FREQ=MONTHLY;BYDAY=-1FR", "", "", 8),
    ("monthly-second-tuesday", "20250114T090000Z", "Z", "FREQ=MONTHLY;BYDAY=2TU", "", "", 6),
    ("monthly-31st", "20250131T090000Z", "Z", "FREQ=MONTHLY", "", "", 7),
    ("monthly-bymonthday-neg", "20250131T090000Z", "Z", "FREQ=MONTHLY;BYMONTHDAY=-1", "", "", 6),
    ("monthly-bymonthday-list", "20250101T090000Z", "Z", "FREQ=MONTHLY;BYMONTHDAY=1,15,-2;COUNT=7", "", "", 9),
    ("monthly-interval-byday", "20250106T090000Z", "Z", "FREQ=MONTHLY;INTERVAL=2;BYDAY=1MO,-1MO", "", "", 7),
    ("yearly-feb29", "20240229T120000Z", "Z", "FREQ=YEARLY", "", "", 3),
    ("yearly-bymonth-byday", "19700329T020000Z", "Z", "FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "", "", 6),
    ("yearly-nth-weekday-of-year", "20250120T080000Z", "Z", "FREQ=YEARLY;BYDAY=3MO", "", "", 4),
    ("yearly-byyearday", "20250101T080000Z", "Z", "FREQ=YEARLY;BYYEARDAY=1,100,-1", "", "", 7),
    ("yearly-byweekno", "20250106T080000Z", "Z", "FREQ=YEARLY;BYWEEKNO=2;BYDAY=MO", "", "", 4),
    ("yearly-last-week", "20251229T080000Z", "Z", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO", "", "", 4),
    ("yearly-thanksgiving", "20241128T000000Z", "Z", "FREQ=YEARLY;BYMONTH=11;BYDAY=4TH", "", "", 5),
    ("hourly", "20250101T220000Z", "Z", "FREQ=HOURLY;INTERVAL=5;COUNT=6", "", "", 8),
    ("minutely", "20250101T235000Z", "Z", "FREQ=MINUTELY;INTERVAL=15", "", "", 6),
    ("secondly", "20250101T235959Z", "Z", "FREQ=SECONDLY;INTERVAL=20;COUNT=4", "", "", 6),
    ("daily-byhour", "20250101T090000Z", "Z", "FREQ=DAILY;BYHOUR=9,17", "", "", 6),
    ("daily-bymonth", "20250130T090000Z", "Z", "FREQ=DAILY;BYMONTH=1,3", "", "", 5),
    ("exdate", "20250101T080000Z", "Z", "FREQ=DAILY;COUNT=5", "20250102T080000Z,20250104T080000Z", "", 6),
    ("exdate-start", "20250101T080000Z", "Z", "FREQ=DAILY;COUNT=3", "20250101T080000Z", "", 6),
    ("rdate", "20250101T080000Z", "Z", "FREQ=WEEKLY", "", "20250103T100000Z,20250110T070000Z", 5),
    ("rdate-exdate", "20250101T080000Z", "Z", "FREQ=WEEKLY;COUNT=2", "20250103T100000Z", "20250103T100000Z,20250120T100000Z", 5),
    ("floating", "20250101T090000", "-", "FREQ=WEEKLY;BYDAY=TU,TH", "", "", 5),
    ("zoned-dst-daily", "20250307T090000", "America/New_York", "FREQ=DAILY", "", "", 5),
    ("zoned-dst-weekly", "20251020T093000", "Europe/Berlin", "FREQ=WEEKLY;COUNT=3", "", "", 4),
    ("zoned-until", "20250307T090000", "America/New_York", "FREQ=DAILY;UNTIL=20250310T130000Z", "", "", 6),
    ("zoned-monthly", "20250131T230000", "Australia/Sydney", "FREQ=MONTHLY;BYDAY=-1FR", "", "", 5),
    ("zoned-exdate", "20250307T090000", "America/New_York", "FREQ=DAILY;COUNT=4", "20250309T090000", "", 6),
    # BY parts finer than the frequency: the fields no BY part names are the start's.
    ("secondly-byhour", "20251113T155958Z", "Z", "FREQ=SECONDLY;BYHOUR=15", "", "", 4),
    ("minutely-bysecond", "20251113T150015Z", "Z", "FREQ=MINUTELY;BYSECOND=15,45", "", "", 5),
    ("minutely-byhour", "20251113T155800Z", "Z", "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,15", "", "", 5),
    ("hourly-byminute", "20251113T150000Z", "Z", "FREQ=HOURLY;BYMINUTE=0,30", "", "", 5),
    ("hourly-bysecond", "20251113T152000Z", "Z", "FREQ=HOURLY;BYSECOND=0,30", "", "", 5),
    ("daily-byminute", "20251113T150000Z", "Z", "FREQ=DAILY;BYMINUTE=0,30", "", "", 5),
    ("daily-bysecond", "20251113T150000Z", "Z", "FREQ=DAILY;BYSECOND=10,20;COUNT=5", "", "", 7),
    ("weekly-byhour", "20251113T150000Z", "Z", "FREQ=WEEKLY;BYHOUR=15;COUNT=4", "", "", 6),
    ("weekly-byhour-later", "20251113T150000Z", "Z", "FREQ=WEEKLY;BYHOUR=9,17", "", "", 5),
    ("weekly-byminute", "20251113T150000Z", "Z", "FREQ=WEEKLY;INTERVAL=2;BYMINUTE=0,45", "", "", 5),
    ("weekly-bysecond", "20251113T150000Z", "Z", "FREQ=WEEKLY;BYSECOND=0,30", "", "", 5),
    ("weekly-byday-byhour", "20251113T150000Z", "Z", "FREQ=WEEKLY;BYDAY=MO,TH;BYHOUR=8,15", "", "", 6),
    ("monthly-byhour", "20251113T150000Z", "Z", "FREQ=MONTHLY;BYHOUR=15", "", "", 4),
    ("monthly-byminute", "20250131T150000Z", "Z", "FREQ=MONTHLY;BYMINUTE=10,50", "", "", 6),
    ("monthly-bysecond", "20251113T150000Z", "Z", "FREQ=MONTHLY;BYSECOND=0", "", "", 4),
    ("monthly-byday-byhour", "20251113T150000Z", "Z", "FREQ=MONTHLY;BYDAY=-1FR;BYHOUR=9,18", "", "", 5),
    ("yearly-byhour", "20251113T150000Z", "Z", "FREQ=YEARLY;BYHOUR=15", "", "", 3),
    ("yearly-byminute", "20240229T150000Z", "Z", "FREQ=YEARLY;BYMINUTE=0,30;COUNT=4", "", "", 5),
    ("yearly-bysecond", "20251113T150000Z", "Z", "FREQ=YEARLY;BYSECOND=0,59", "", "", 4),
    ("yearly-bymonth-byhour", "20251113T150000Z", "Z", "FREQ=YEARLY;BYMONTH=3,11;BYHOUR=8,20", "", "", 5),
    ("zoned-weekly-byhour", "20251020T093000", "Europe/Berlin", "FREQ=WEEKLY;BYHOUR=9,15", "", "", 5),
    ("floating-monthly-byminute", "20250115T093000", "-", "FREQ=MONTHLY;BYMINUTE=0,30", "", "", 5),
    # Daylight-saving changes. A repeated time is its first instant, in every
    # zone and whatever was converted before; an UNTIL is compared as an
    # instant.
    ("zoned-until-skipped", "20250325T043000", "Europe/Berlin", "FREQ=DAILY;UNTIL=20250330T021500Z", "", "", 8),
    ("zoned-until-repeated", "20251024T023000", "Europe/Berlin", "FREQ=DAILY;UNTIL=20251026T011500Z", "", "", 5,
     "same", "", "", LIBICAL_SECOND_INSTANT),
    ("zoned-repeated-berlin", "20251025T023000", "Europe/Berlin", "FREQ=DAILY", "", "", 3,
     "same", "", "", LIBICAL_SECOND_INSTANT),
    ("zoned-repeated-hourly", "20251026T003000", "Europe/Berlin", "FREQ=HOURLY", "", "", 5,
     "same", "", "", LIBICAL_SECOND_INSTANT),
    ("zoned-repeated-sydney", "20250404T023000", "Australia/Sydney", "FREQ=DAILY", "", "", 4,
     "same", "", "", LIBICAL_SECOND_INSTANT),
    ("zoned-repeated-lord-howe", "20250405T014500", "Australia/Lord_Howe", "FREQ=DAILY", "", "", 3,
     "same", "", "", LIBICAL_SECOND_INSTANT),
    # A skipped time moves forward by the gap's length; libical does so too
    # but keeps the shift on the days that follow.
    ("zoned-skipped-new-york", "20250305T023000", "America/New_York", "FREQ=DAILY", "", "", 7, "differs",
     "20250305T073000Z,20250306T073000Z,20250307T073000Z,20250308T073000Z,20250309T073000Z,20250310T063000Z,"
     "20250311T063000Z", SKIPPED),
    ("zoned-skipped-berlin", "20250328T023000", "Europe/Berlin", "FREQ=DAILY", "", "", 4, "differs",
     "20250328T013000Z,20250329T013000Z,20250330T013000Z,20250331T003000Z", SKIPPED),
    ("zoned-skipped-sydney", "20251003T023000", "Australia/Sydney", "FREQ=DAILY", "", "", 4, "differs",
     "20251002T163000Z,20251003T163000Z,20251004T163000Z,20251005T153000Z", SKIPPED),
    ("zoned-skipped-lord-howe", "20251004T021500", "Australia/Lord_Howe", "FREQ=DAILY", "", "", 3, "differs",
     "20251003T154500Z,20251004T154500Z,20251005T151500Z", SKIPPED),
    # The skipped 02:30 and the 03:30 after it are one instant, given once.
    ("zoned-skipped-hourly", "20250309T003000", "America/New_York", "FREQ=HOURLY", "", "", 5, "differs",
     "20250309T053000Z,20250309T063000Z,20250309T073000Z,20250309T083000Z,20250309T093000Z", SKIPPED,
     "libical gives the skipped hour once as well"),
    # A negative week number counts back from the last week of the year the
    # week belongs to, which need not be the day's calendar year.
    ("yearly-last-week-sunday", "20251228T090000Z", "Z", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=SU", "", "", 4,
     "same", "", "", LIBICAL_WEEK_YEAR),
    ("yearly-last-week-wkst-tu", "20201228T090000Z", "Z", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO;WKST=TU", "", "", 6,
     "same", "", "", LIBICAL_WEEK_YEAR),
    ("yearly-last-week-wkst-we", "20201228T090000Z", "Z", "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO;WKST=WE", "", "", 6,
     "same", "", "", LIBICAL_WEEK_YEAR),
    # A rule finer than a day passes the days its date parts leave out.
    ("secondly-interval-bymonthday", "20250101T000000Z", "Z", "FREQ=SECONDLY;INTERVAL=3600;BYMONTHDAY=1", "", "", 30),
    # COUNT counts the instances the rule generates: an EXDATE on the last
    # one ends the rule there, and an RDATE after it still comes.
    ("exdate-last-count", "20250301T090000Z", "Z", "FREQ=DAILY;COUNT=3", "20250303T090000Z", "", 4),
    ("exdate-last-count-rdate", "20250301T090000Z", "Z", "FREQ=DAILY;COUNT=3", "20250303T090000Z",
     "20250310T090000Z", 4),
    ("exdate-last-count-weekly", "20250106T100000Z", "Z", "FREQ=WEEKLY;BYDAY=MO,TH;COUNT=4",
     "20250113T100000Z,20250116T100000Z", "", 5),
    ("zoned-exdate-last-count", "20250307T090000", "America/New_York", "FREQ=DAILY;COUNT=3",
     "20250309T090000", "", 4),
    # COUNT across a spring gap: every instance the rule generates in the
    # gap counts and is placed with the offset before it, walked forward and
    # backward alike.
    ("count-gap-chatham", "20250928T011500", "Pacific/Chatham", "FREQ=MINUTELY;INTERVAL=30;COUNT=9", "", "", 10,
     "instants", "", "", LIBICAL_GAP),
    ("count-gap-chatham-ending-inside", "20250928T010000", "Pacific/Chatham",
     "FREQ=MINUTELY;INTERVAL=30;COUNT=8", "", "", 10, "instants", "", "", LIBICAL_GAP),
    ("count-gap-troll", "20250330T003000", "Antarctica/Troll", "FREQ=MINUTELY;INTERVAL=15;COUNT=12", "", "", 14,
     "instants", "", "", LIBICAL_GAP),
    ("count-gap-troll-hourly", "20250329T230000", "Antarctica/Troll", "FREQ=HOURLY;COUNT=6", "", "", 8,
     "instants", "", "", LIBICAL_GAP),
    ("gap-and-repeat-chatham", "20250406T030000", "Pacific/Chatham",
     "FREQ=YEARLY;BYMONTH=4,9;BYDAY=1SU,-1SU;BYHOUR=3;BYMINUTE=0,30", "", "", 12, "instants", "", "", LIBICAL_SECOND_INSTANT),
    ("gap-and-repeat-chatham-count", "20250406T030000", "Pacific/Chatham",
     "FREQ=YEARLY;BYMONTH=4,9;BYDAY=1SU,-1SU;BYHOUR=3;BYMINUTE=0,30;COUNT=10", "", "", 12, "instants", "", "", LIBICAL_SECOND_INSTANT),
    # A DTSTART or EXDATE at a time in a gap is read with the offset before
    # it, as the rule's own instances there are, so that an EXDATE written
    # as the instance's wall time excludes it.
    ("start-in-gap-new-york", "20250309T023000", "America/New_York", "FREQ=DAILY", "", "", 4, "instants", "", "", LIBICAL_GAP),
    ("start-in-gap-berlin-count", "20250330T021500", "Europe/Berlin", "FREQ=HOURLY;COUNT=4", "", "", 5,
     "instants", "", "", LIBICAL_GAP),
    ("exdate-in-gap-new-york", "20250307T023000", "America/New_York", "FREQ=DAILY;COUNT=5", "20250309T023000",
     "", 6, "instants", "", "", LIBICAL_GAP),
    ("exdate-in-gap-lord-howe", "20251003T021500", "Australia/Lord_Howe", "FREQ=DAILY", "20251005T021500", "", 4,
     "instants", "", "", LIBICAL_GAP),
    # An RDATE at the second instant of a repeated time and the rule's
    # instance at the first are two occurrences.
    ("rdate-second-instant-lord-howe", "20250403T013000", "Australia/Lord_Howe", "FREQ=DAILY",
     "", "20250405T150000Z", 6, "instants", "", "", LIBICAL_SECOND_INSTANT),
    ("rdate-second-instant-berlin", "20251024T023000", "Europe/Berlin", "FREQ=DAILY;COUNT=4",
     "", "20251026T013000Z", 6, "instants", "", "", LIBICAL_SECOND_INSTANT),
    # A floating start with an UNTIL, in the two forms met in calendars'
    # files. "until-floating" rows are RFC 5545 3.3.10's form: beside a
    # floating DTSTART, UNTIL is floating too. "until-utc" rows write UNTIL
    # in UTC beside a floating DTSTART, which 3.3.10 does not allow but many
    # calendars write; it is read liberally, as libical reads it, its fields
    # being the limit on the start's wall-clock readings. dateutil refuses
    # that form beside a naive start unless its zone is ignored (ignoretz,
    # see read_rule), which reads it the same way. COUNT rows from floating
    # starts stand beside them.
    ("floating-daily-until-floating", "20250310T090000", "-", "FREQ=DAILY;UNTIL=20250314T090000", "", "", 9),
    ("floating-daily-until-utc", "20250310T090000", "-", "FREQ=DAILY;UNTIL=20250314T090000Z", "", "", 9),
    ("floating-daily-until-between-floating", "20250310T090000", "-", "FREQ=DAILY;UNTIL=20250312T120000", "", "",
     9),
    ("floating-daily-until-between-utc", "20250310T090000", "-", "FREQ=DAILY;UNTIL=20250313T085959Z", "", "", 9),
    ("floating-until-before-start-floating", "20250310T090000", "-", "FREQ=DAILY;UNTIL=20250301T090000", "", "",
     3),
    ("floating-until-before-start-utc", "20250310T090000", "-", "FREQ=DAILY;UNTIL=20250301T090000Z", "", "", 3),
    ("floating-weekly-until-floating", "20250310T090000", "-", "FREQ=WEEKLY;UNTIL=20250407T090000", "", "", 9),
    ("floating-weekly-until-utc", "20250310T090000", "-", "FREQ=WEEKLY;INTERVAL=2;UNTIL=20250505T090000Z", "",
     "", 9),
    ("floating-weekly-byday-until-floating", "20250311T183000", "-",
     "FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH;WKST=SU;UNTIL=20250501T183000", "", "", 12),
    ("floating-weekly-byday-until-utc", "20250310T090000", "-", "FREQ=WEEKLY;BYDAY=MO,WE,FR;UNTIL=20250321T085959Z",
     "", "", 12),
    ("floating-monthly-until-floating", "20250131T100000", "-", "FREQ=MONTHLY;UNTIL=20250731T100000", "", "", 9),
    ("floating-monthly-until-utc", "20250115T080000", "-", "FREQ=MONTHLY;BYMONTHDAY=1,15;UNTIL=20250601T080000Z",
     "", "", 12),
    ("floating-monthly-byday-until-floating", "20250114T090000", "-", "FREQ=MONTHLY;BYDAY=2TU;UNTIL=20250610T090000",
     "", "", 9),
    ("floating-monthly-byday-until-utc", "20250131T100000", "-", "FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20250630T000000Z",
     "", "", 9),
    ("floating-until-exdate-floating", "20250310T090000", "-", "FREQ=DAILY;UNTIL=20250314T090000",
     "20250311T090000,20250314T090000", "", 9),
    ("floating-until-rdate-utc", "20250310T090000", "-", "FREQ=DAILY;UNTIL=20250312T090000Z", "",
     "20250320T100000", 9),
    # A zoned (or UTC) start with a floating UNTIL, which RFC 5545 3.3.10
    # does not allow (UNTIL must be UTC beside a DTSTART with a TZID) but
    # calendars write: it is read liberally, as libical reads it, as a
    # wall-clock time of the start's zone (a time after a daylight-saving
    # change with the offset after it). dateutil refuses the form beside an
    # aware start; it is asked on the start's wall clock (see read_rule),
    # whose instances are then read as instants.
    ("zoned-until-floating-daily", "20250310T090000", "Europe/Berlin", "FREQ=DAILY;UNTIL=20250314T090000", "",
     "", 9, "instants"),
    ("zoned-until-floating-between", "20250310T090000", "Europe/Berlin", "FREQ=DAILY;UNTIL=20250314T083000", "",
     "", 9, "instants"),
    ("zoned-until-floating-spring", "20250307T090000", "America/New_York", "FREQ=DAILY;UNTIL=20250311T085959",
     "", "", 9, "instants"),
    ("zoned-until-floating-fall", "20251031T090000", "America/New_York", "FREQ=DAILY;UNTIL=20251104T090000", "",
     "", 9, "instants"),
    ("zoned-until-floating-weekly-byday", "20250310T183000", "Australia/Sydney",
     "FREQ=WEEKLY;BYDAY=MO,TH;UNTIL=20250410T183000", "", "", 12, "instants"),
    ("zoned-until-floating-monthly-byday", "20250131T100000", "America/New_York",
     "FREQ=MONTHLY;BYDAY=-1FR;UNTIL=20250627T100000", "", "", 9, "instants"),
    ("zoned-until-floating-exdate", "20250310T090000", "Europe/Berlin", "FREQ=DAILY;UNTIL=20250314T090000",
     "20250311T090000,20250314T090000", "", 9, "instants"),
    ("zoned-until-floating-before-start", "20250310T090000", "Europe/Berlin", "FREQ=DAILY;UNTIL=20250301T090000",
     "", "", 3, "instants"),
    ("utc-until-floating", "20250310T090000Z", "Z", "FREQ=DAILY;UNTIL=20250313T090000", "", "", 9, "instants"),
    ("floating-daily-count", "20250310T090000", "-", "FREQ=DAILY;COUNT=5", "", "", 9),
    ("floating-weekly-byday-count", "20250311T090000", "-", "FREQ=WEEKLY;BYDAY=TU,TH;COUNT=6", "", "", 9),
    ("floating-monthly-byday-count", "20250114T090000", "-", "FREQ=MONTHLY;BYDAY=2TU;COUNT=4", "", "", 9),
    # Intended differences.
    ("weekly-ordinal", "20250106T080000Z", "Z", "FREQ=WEEKLY;BYDAY=1MO", "", "", 3, "differs",
     "20250106T080000Z",
     "a day position outside MONTHLY and YEARLY matches nothing here (logged); dateutil drops the position"),
    ("bysetpos", "20250101T080000Z", "Z", "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "", "", 3, "refused",
     "", "BYSETPOS is not supported: the rule is refused with a logged reason"),
    ("byday-with-byweekno-position", "20250106T080000Z", "Z", "FREQ=YEARLY;BYWEEKNO=2;BYDAY=1MO", "", "", 3,
     "differs", "20250106T080000Z",
     "a day position together with BYWEEKNO matches nothing here (logged); dateutil drops the position"),
]


def random_cases(count, seed):
    """Rules drawn from the parts both sides support alike, with a fixed seed."""
    import random
    rng = random.Random(seed)
    trng = random.Random(seed + 1)
    days = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"]
    cases = []
    for i in range(count):
        freq = rng.choice(["DAILY", "WEEKLY", "MONTHLY", "YEARLY", "HOURLY"])
        parts = ["FREQ=" + freq]
        if rng.random() < 0.4:
            parts.append("INTERVAL=%d" % rng.randint(2, 4))
        if rng.random() < 0.3:
            parts.append("COUNT=%d" % rng.randint(1, 6))
        if freq in ("MONTHLY", "YEARLY") and rng.random() < 0.5:
            picks = rng.sample(days, rng.randint(1, 2))
            parts.append("BYDAY=" + ",".join(("%d" % rng.choice([1, 2, -1, 3])) + d for d in picks))
        elif rng.random() < 0.4:
            parts.append("BYDAY=" + ",".join(rng.sample(days, rng.randint(1, 3))))
        if freq in ("MONTHLY", "YEARLY", "DAILY") and rng.random() < 0.3:
            parts.append("BYMONTHDAY=" + ",".join(str(v) for v in rng.sample([1, 2, 15, 28, 30, 31, -1, -2], 2)))
        if rng.random() < 0.3:
            parts.append("BYMONTH=" + ",".join(str(v) for v in sorted(rng.sample(range(1, 13), 2))))
        if freq == "HOURLY" and rng.random() < 0.5:
            parts.append("BYHOUR=" + ",".join(str(v) for v in sorted(rng.sample(range(24), 3))))
        if rng.random() < 0.3:
            parts.append("WKST=" + rng.choice(days))
        # Time parts at every frequency, from a stream of their own so that
        # the draws above stay as they were. One of BYMINUTE and BYSECOND at
        # most: a search visits every second of a period the two leave free.
        # Hours from 4 on: a wall time in a drawn zone's daylight-saving gap
        # or overlap is resolved differently by dateutil.
        if trng.random() < 0.3 and freq != "HOURLY":
            parts.append("BYHOUR=" + ",".join(str(v) for v in sorted(trng.sample(range(4, 24), 2))))
        time_part = trng.random()
        if time_part < 0.2:
            parts.append("BYMINUTE=" + ",".join(str(v) for v in sorted(trng.sample(range(60), 2))))
        elif time_part < 0.35:
            parts.append("BYSECOND=" + ",".join(str(v) for v in sorted(trng.sample(range(60), 2))))
        year = rng.randint(1995, 2030)
        start = "%04d%02d%02dT%02d%02d00" % (year, rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                                            rng.choice([0, 30]))
        zone = rng.choice(["Z", "Z", "-", "Europe/Berlin", "America/New_York"])
        if zone == "Z":
            start += "Z"
        cases.append(("random-%d" % i, start, zone, ";".join(parts), "", "", 6))
    return cases


def parse(text, zone):
    dt = datetime.strptime(text[:15], "%Y%m%dT%H%M%S")
    if zone == "Z" or text.endswith("Z"):
        return dt.replace(tzinfo=timezone.utc)
    if zone == "-":
        return dt
    return dt.replace(tzinfo=tz.gettz(zone))


def utc_text(dt):
    if dt.tzinfo is None:
        return dt.strftime("%Y%m%dT%H%M%SZ")
    return dt.astimezone(timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def split(text):
    return [t for t in text.split(",") if t]


def rfc_instant(text, zone):
    """A DATE-TIME text as an instant, read as RFC 5545 3.3.5 reads it."""
    dt = parse(text, zone)
    if dt.tzinfo is not None and dt.tzinfo is not timezone.utc:
        dt = tz.resolve_imaginary(dt.replace(fold=0))
    return dt if dt.tzinfo is None else dt.astimezone(timezone.utc)


def floating_until(rule):
    for part in rule.split(";"):
        if part.startswith("UNTIL="):
            return not part.endswith("Z")
    return False


def read_rule(rule, dtstart, zone):
    """dateutil's reading of a rule text. Beside a floating start an UNTIL
    with a Z is read as the wall-clock time it writes (see the floating
    rows); dateutil would refuse it otherwise. Beside a zoned start a
    floating UNTIL is a wall-clock time of the start's zone: the rule is
    then expanded on the start's wall clock, whose instances are naive."""
    if zone != "-" and floating_until(rule):
        return du.rrulestr(rule, dtstart=dtstart.replace(tzinfo=None))
    return du.rrulestr(rule, dtstart=dtstart, ignoretz=zone == "-")


def instants_answer(start, zone, rule, exdates, rdates, count):
    """dateutil's instances as instants: each wall-clock instance read as a
    DATE-TIME text would be, the set of them with the RDATEs and DTSTART,
    less the EXDATEs."""
    dtstart = parse(start, zone)
    fmt = "%Y%m%dT%H%M%S"
    walls = [d.strftime(fmt) for d in read_rule(rule, dtstart, zone)[:400]]
    times = {rfc_instant(w, zone) for w in walls + [start]}
    times |= {rfc_instant(t, zone) for t in split(rdates)}
    times -= {rfc_instant(t, zone) for t in split(exdates)}
    return [utc_text(d) for d in sorted(times)[:count]]


def dateutil_answer(start, zone, rule, exdates, rdates, count):
    dtstart = parse(start, zone)
    rules = du.rruleset()
    rules.rrule(read_rule(rule, dtstart, zone))
    rules.rdate(dtstart)
    for t in split(rdates):
        rules.rdate(parse(t, zone))
    for t in split(exdates):
        rules.exdate(parse(t, zone))
    return [utc_text(d) for d in itertools.islice(rules, count)]


def main():
    import os
    extra = int(os.environ.get("RRULE_ORACLE_RANDOM", "0"))
    for case in CASES + random_cases(extra, 20261217):
        cid, start, zone, rule, exdates, rdates, count = case[:7]
        kind = case[7] if len(case) > 7 else "same"
        reason = case[9] if len(case) > 9 else ""
        if kind == "instants":
            expected = ",".join(instants_answer(start, zone, rule, exdates, rdates, count))
        elif kind == "same":
            try:
                expected = ",".join(dateutil_answer(start, zone, rule, exdates, rdates, count))
            except ValueError:
                if not cid.startswith("random-"):
                    raise
                continue  # dateutil refuses a drawn rule that can never match
            # dateutil's zones stop at the last transition written out in
            # the tz file (2037) and ignore the rule that follows it; the
            # calendar's local zone follows the rule.
            if cid.startswith("random-") and zone not in ("Z", "-") and any(
                    t[:4] > "2036" for t in expected.split(",")):
                continue

        elif kind == "differs":
            expected = case[8]
            theirs = ",".join(dateutil_answer(start, zone, rule, exdates, rdates, count))
            if theirs == expected:
                print(f"case {cid}: dateutil now agrees; make it a 'same' row", file=sys.stderr)
                sys.exit(1)
        else:
            expected = ""
        libical_reason = case[10] if len(case) > 10 else ""
        libical = "same" if (kind in ("same", "instants")) != bool(libical_reason) else "differs"
        print("\t".join([cid, kind, start, zone, rule, exdates or "-", rdates or "-", str(count), expected or "-",
                         reason or "-", libical, libical_reason or "-"]), file=results)


if __name__ == "__main__":
    main()
