/* The stand-in host's one function beyond the Xojo host's, for the stand-in
 * base plugin, whose engine runs work on threads of its own. */
#ifndef KS_STANDIN_POST_TASK_H
#define KS_STANDIN_POST_TASK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Hands a task back to the host thread, where REALYieldToRB (or a wait of the
 * host) runs it. Safe to call from any thread. Resolved as "KSHostPostTask". */
typedef void (*KSFn_KSHostPostTask)(void (*task)(void* context), void* context);

#ifdef __cplusplus
}
#endif

#endif
