// The stage of the group-challenge browser tests: one challenge of the desk's student with a group
// of two, an open step and a locked one, answered through the desk's window.__routes.
export const C = "0000000000000000000000c1";
export const G = "0000000000000000000000a1";
export const S1 = "0000000000000000000000b1";
export const S2 = "0000000000000000000000b2";

// The upload commands answer in the shapes the core writes (UploadRow, PickedFile).
export const challenge = (rules: string) => `
  window.__challengeReads = 0;
  window.__files = [];
  Object.assign(window.__routes, {
    "GET /api/exam/ogc/menu": () => ({ items: [] }),
    "GET /api/exam/ogc/student/challenges/${C}": () => {
      window.__challengeReads++;
      return {
        serverTime: new Date().toISOString(), state: "group_active",
        challenge: { _id: "${C}", name: "Build a bot", isOpen: true, windowEnd: new Date(Date.now() + 5 * 86400000).toISOString() },
        group: { _id: "${G}", displayName: "Owls", status: "finalized", teacher: { name: "Ms Rio" }, rules: ${rules},
          members: [{ memberId: "m1", displayName: "Ana", isMe: true }, { memberId: "m2", displayName: "Ben", can: { report: true } }],
          steps: [
            { _id: "${S1}", order: 1, title: "Step 1 – Plan", state: "open", maxFiles: 2, can: { upload: true, submit: false },
              allowedTypes: [{ key: "pdf", label: "PDF", extensions: ["pdf"] }], maxFileBytes: 1048576, files: window.__files },
            { _id: "${S2}", order: 2, title: "Build", state: "locked", maxFiles: 1, files: [] },
          ] },
      };
    },
    "POST /api/exam/ogc/student/groups/${G}/rules": (a) => ({ rules: { required: true, accepted: true, version: a.body.version } }),
  });
  shell.handle("ogc_uploads", []);
  shell.handle("ogc_pick_file", CorvantisFake.pickedFile({ handle: "h1", name: "plan.pdf", size: 1000, extension: ".pdf" }));
  shell.handle("ogc_pick_release", null);
  shell.handle("ogc_upload_forget", null);
  shell.handle("ogc_upload_start", (a) => CorvantisFake.uploadRowAnswer({ id: a.rulesRetry ? "u2" : "u1", challengeId: a.challengeId, groupId: a.groupId,
    stepId: a.stepId, consent: false, name: "plan.pdf", size: 1000, sent: 0, state: "queued", resumable: false,
    rulesRetry: a.rulesRetry === true }));
`;

/** The challenge's group also asks each member for a signed consent form. */
export const withConsent = `
  const readChallenge = window.__routes["GET /api/exam/ogc/student/challenges/${C}"];
  window.__routes["GET /api/exam/ogc/student/challenges/${C}"] = (a) => {
    const r = readChallenge(a);
    r.group.consent = { required: true, instructionsHtml: "<p>Ask a parent to sign the form.</p>",
      allowedTypes: [{ key: "pdf", label: "PDF", extensions: ["pdf"] }], maxFileBytes: 1048576, received: 1, memberCount: 2,
      mine: { status: "missing", can: { upload: true, delete: false } } };
    return r;
  };
`;
