// The page's Jingle session with the conference's media router: StanzaJS's
// MediaSession (its RTCPeerConnection's offer and answers translated to
// Jingle and back by StanzaJS), with what the router does beyond a call of
// two: it adds every other sender's audio and video on contents of their
// own (content-add, answered by a content-accept) and removes them when the
// sender leaves (content-remove). STANZAJS DEPARTS FROM XEP-0166 HERE (7.2.2
// content-add, 7.2.5 content-remove: its MediaSession answers the one with
// a content-reject, the other with bad-request), and this class is the
// least code that carries it: each such change is the router's side of
// the session offered anew to the page's RTCPeerConnection, the contents as
// they stand, with those added or those removed (inactive: an m-line keeps
// its place), and the page's answer for the added ones goes back.
//
// The rest is StanzaJS's own: its session-initiate, its ICE restart (a
// transport-info with the new credentials, RFC 8445, 9) and the candidates
// trickled one by one after each description (XEP-0176, 2.2).

import {Jingle} from 'stanza';
import * as Protocol from 'stanza/jingle/sdp/Protocol.js';

const {MediaSession, importFromSDP, exportToSDP} = Jingle;

// STANZAJS DEPARTS FROM XEP-0339 HERE, and this is the least code that
// carries it: it reads a content's sources for its description's (XEP-0167)
// ssrc attribute alone, so a sender named only by its sources and their
// FID group (RFC 5576, 4.2; the retransmission pair of RFC 4588) reaches the
// browser as its first SSRC without the pair, and the browser drops every
// retransmission. Each content's FID pair is given its media here.
function withRetransmission(media, contents) {
  for (const m of media) {
    const content = contents.find(c => c.name === m.mid);
    const fid = ((content && content.application && content.application.sourceGroups) || [])
      .find(g => g.semantics === 'FID' && g.sources && g.sources.length === 2);
    if (fid && !m.rtpEncodingParameters)
      m.rtpEncodingParameters = [{ssrc: Number(fid.sources[0]), rtx: {ssrc: Number(fid.sources[1])}}];
  }
}

export class ParticipantSession extends MediaSession {
  constructor(opts) {
    super(opts);
    // The contents each content-add brought, by mid: the senders' groups
    // (one content-add carries one sender's audio and video).
    this.groupOf = new Map();
    this.groups = 0;
    this.events = opts.events;  // {added(mids), removed(mids), credentials(mids), write(name, text)}
    this.updates = 0;           // the router's re-offers taken
  }

  // The Jingle contents of the page's own description of the mids given
  // (their candidates trickle after it).
  ownContents(sdp, mids) {
    const json = importFromSDP(sdp);
    json.media = json.media.filter(m => mids.has(m.mid));
    return Protocol.convertIntermediateToRequest(json, this.role, this.transportType);
  }

  // The router's side of the session as it stands, as an offer.
  remoteSide() {
    return importFromSDP(this.pc.remoteDescription.sdp);
  }

  // The router's side taken as a re-offer, and the page's answer (both
  // kept: reoffer-N.sdp and reanswer-N.sdp).
  async takeOffer(side) {
    const n = ++this.updates;
    const offer = exportToSDP(side);
    this.events?.write?.(`reoffer-${n}.sdp`, offer);
    await this.pc.setRemoteDescription({type: 'offer', sdp: offer});
    const answer = await this.pc.createAnswer();
    await this.pc.setLocalDescription(answer);
    this.events?.write?.(`reanswer-${n}.sdp`, answer.sdp);
  }

  async onContentAdd(changes, cb) {
    let added;
    try {
      const side = this.remoteSide();
      added = Protocol.convertRequestToIntermediate(changes, this.peerRole).media;
      withRetransmission(added, changes.contents || []);
      const group = ++this.groups;
      for (const media of added) this.groupOf.set(media.mid, group);
      side.media.push(...added);
      await this.takeOffer(side);
      const mids = new Set(added.map(m => m.mid));
      const accept = this.ownContents(this.pc.localDescription.sdp, mids);
      // Each content named as the content-add named it (creator and name).
      const creators = new Map((changes.contents || []).map(c => [c.name, c.creator]));
      for (const content of accept.contents) content.creator = creators.get(content.name) || 'responder';
      cb();
      this.send('content-accept', {contents: accept.contents});
      this._log('info', `took contents ${[...mids].join(' ')} of the router`);
      this.events?.added?.([...mids]);
    } catch (err) {
      this._log('error', `content-add not taken: ${err}`);
      cb({condition: 'general-error'});
    }
  }

  // A transport-info: the router's candidates, or its side of the page's
  // ICE restart (new credentials and candidates).
  async onTransportInfo(changes, cb) {
    const renewed = (changes.contents || []).filter(
      c => c.transport && c.transport.usernameFragment && c.transport.password);
    if (renewed.length) this.events?.credentials?.(renewed.map(c => c.name));
    // The router's side of the page's ICE restart is the answer to the
    // restart's offer (RFC 8829, 3.2): its side as it stands, with its new
    // credentials by content name, each m-line's direction what the two
    // sides' allow, DTLS as negotiated (the router passive, as it answers);
    // StanzaJS then adds the candidates.
    if (renewed.length && this.restartingIce && this.pc.signalingState === 'have-local-offer') {
      try {
        const side = this.remoteSide();
        const ours = importFromSDP(this.pc.localDescription.sdp).media;
        const fresh = new Map(renewed.map(c => [c.name, c.transport]));
        side.media.forEach((media, i) => {
          const t = fresh.get(media.mid);
          if (t) {
            media.iceParameters = {usernameFragment: t.usernameFragment, password: t.password};
            media.candidates = [];
          }
          const mine = ours[i] ? ours[i].direction : 'sendrecv', theirs = media.direction || 'sendrecv';
          const sends = /send/.test(theirs) && /recv/.test(mine), takes = /recv/.test(theirs) && /send/.test(mine);
          media.direction = sends ? (takes ? 'sendrecv' : 'sendonly') : (takes ? 'recvonly' : 'inactive');
          if (media.setup === 'actpass') media.setup = 'passive';
        });
        await this.pc.setRemoteDescription({type: 'answer', sdp: exportToSDP(side)});
        this.restartingIce = false;
      } catch (err) {
        this._log('error', `the router's side of the ICE restart not taken: ${err}`);
        cb({condition: 'general-error'});
        return;
      }
    }
    return super.onTransportInfo(changes, cb);
  }

  async onContentRemove(changes, cb) {
    try {
      const gone = new Set((changes.contents || []).map(c => c.name));
      const side = this.remoteSide();
      for (const media of side.media)
        if (gone.has(media.mid)) media.direction = 'inactive';
      await this.takeOffer(side);
      cb();
      this._log('info', `dropped contents ${[...gone].join(' ')} of the router`);
      this.events?.removed?.([...gone]);
    } catch (err) {
      this._log('error', `content-remove not taken: ${err}`);
      cb({condition: 'general-error'});
    }
  }
}
