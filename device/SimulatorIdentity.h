/* An entry point of our own beside the three of V57API.h: only our simulator
 * exports it, so that the program can tell the simulator from any other
 * library. Optional and never bound at load time: the program looks it up by
 * name in the module that provides PXV57_Initialise, and a vendor's library,
 * which has none, is bound exactly as before.
 *
 * It takes no arguments and uses the C calling convention on every platform,
 * so its name is the same everywhere (nothing for x86 to decorate).
 */
#ifndef PELLIX_SIMULATOR_IDENTITY_H
#define PELLIX_SIMULATOR_IDENTITY_H

#ifdef __cplusplus
extern "C" {
#endif

#define PELLIXSIM_IDENTITY_ENTRY "PellixSim_Identity"

/* UTF-8 strings that live as long as the library is loaded. */
typedef struct TPellixSimIdentity {
    const char *Name;    /* "Pellix stimulator simulator" */
    const char *Version; /* the simulator's version, as "1.0.0" */
} TPellixSimIdentity;

/* const TPellixSimIdentity *PellixSim_Identity(void); */
typedef const TPellixSimIdentity *(*TPellixSimIdentityProc)(void);

#ifdef __cplusplus
}
#endif

#endif /* PELLIX_SIMULATOR_IDENTITY_H */
