# Reads lines "kind<TAB>element" from stdin and reports what python3-slixmpp's
# stanza classes read from each element, one line per input, on descriptor 3
# (standard output is left to the library's own messages): data forms,
# discovery info and items, result sets and user search queries.
import os
import sys
from slixmpp.xmlstream import ET, register_stanza_plugin
from slixmpp.plugins.xep_0004.stanza import Form, FormField, FieldOption
from slixmpp.plugins.xep_0030.stanza import DiscoInfo, DiscoItems
from slixmpp.plugins.xep_0059.stanza import Set
from slixmpp.plugins.xep_0055.stanza import Search

register_stanza_plugin(FormField, FieldOption, iterable=True)
register_stanza_plugin(Form, FormField, iterable=True)
register_stanza_plugin(DiscoInfo, Form, iterable=True)
register_stanza_plugin(Search, Form)
register_stanza_plugin(Search, Set)


def form(f):
    fields = ['%s/%s/%s/%s/%s/%s' % (x['var'], x['type'], x['label'], x['value'], x['required'],
                                     [(o['label'], o['value']) for o in x['options']])
              for x in f['fields']]
    return 'form %s title=%s instructions=%s fields=%s reported=%s items=%s' % (
        f['type'], f['title'], f['instructions'], fields, sorted(f['reported'].keys()), f['items'])


def rsm(s):
    return 'set max=%s index=%s count=%s first=%s first_index=%s last=%s' % (
        s['max'], s['index'], s['count'], s['first'], s['first_index'], s['last'])


results = os.fdopen(3, 'w', 1)
for line in sys.stdin:
    kind, text = line.rstrip('\n').split('\t', 1)
    el = ET.fromstring(text)
    if kind == 'form':
        print(form(Form(xml=el)), file=results)
    elif kind == 'info':
        d = DiscoInfo(xml=el)
        print('info node=%s identities=%s features=%s forms=%s' % (
            d['node'], sorted(d['identities']), sorted(d['features']),
            [form(Form(xml=x)) for x in el.findall('{jabber:x:data}x')]), file=results)
    elif kind == 'items':
        d = DiscoItems(xml=el)
        print('items node=%s items=%s' % (d['node'], sorted(d['items'])), file=results)
    elif kind == 'set':
        print(rsm(Set(xml=el)), file=results)
    elif kind == 'search':
        q = Search(xml=el)
        fixed = {n: el.findtext('{jabber:iq:search}' + n) for n in ('first', 'last', 'nick', 'email')}
        print('search fixed=%s form=%s %s' % (sorted((k, v) for k, v in fixed.items() if v),
                                             form(q['form']) if el.find('{jabber:x:data}x') is not None else None,
                                             rsm(q['rsm'])), file=results)
    else:
        print('unknown kind', kind, file=results)
