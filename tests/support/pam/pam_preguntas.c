/* A PAM module for the test sshd: it asks the client exactly the prompts a test chose, the
 * way a server's PAM conversation reaches ssh's keyboard-interactive method, and records the
 * answers. Its one argument is a folder holding:
 *   preguntas   the prompts, one per line, asked in order (echo off);
 *   clave       the answer every prompt must get for the login to succeed;
 *   respuestas  written here: each answer on a line of its own, "-" when there was none. */
#define PAM_SM_AUTH
#define PAM_SM_ACCOUNT
#include <security/pam_appl.h>
#include <security/pam_modules.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int leerLinea(FILE* f, char* linea, size_t tam) {
    if (!fgets(linea, (int) tam, f)) return 0;
    linea[strcspn(linea, "\n")] = '\0';
    return 1;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pamh, int flags, int argc, const char** argv) {
    (void) flags;
    if (argc < 1) return PAM_AUTH_ERR;
    char ruta[4096], clave[1024] = "", pregunta[1024];
    const struct pam_conv* conv = NULL;
    if (pam_get_item(pamh, PAM_CONV, (const void**) &conv) != PAM_SUCCESS || !conv || !conv->conv) return PAM_AUTH_ERR;

    snprintf(ruta, sizeof ruta, "%s/clave", argv[0]);
    FILE* fc = fopen(ruta, "r");
    if (fc) {
        leerLinea(fc, clave, sizeof clave);
        fclose(fc);
    }
    snprintf(ruta, sizeof ruta, "%s/preguntas", argv[0]);
    FILE* fp = fopen(ruta, "r");
    if (!fp) return PAM_AUTH_ERR;
    snprintf(ruta, sizeof ruta, "%s/respuestas", argv[0]);
    FILE* fr = fopen(ruta, "a");
    if (!fr) {
        fclose(fp);
        return PAM_AUTH_ERR;
    }

    int preguntas = 0, bien = 1;
    while (leerLinea(fp, pregunta, sizeof pregunta)) {
        struct pam_message m = {PAM_PROMPT_ECHO_OFF, pregunta};
        const struct pam_message* mp = &m;
        struct pam_response* r = NULL;
        ++preguntas;
        if (conv->conv(1, &mp, &r, conv->appdata_ptr) != PAM_SUCCESS || !r || !r->resp) {
            fputs("-\n", fr);
            bien = 0;
        } else {
            fprintf(fr, "%s\n", r->resp);
            if (strcmp(r->resp, clave) != 0) bien = 0;
        }
        if (r) {
            free(r->resp);
            free(r);
        }
        fflush(fr);
    }
    fclose(fp);
    fclose(fr);
    return preguntas > 0 && bien ? PAM_SUCCESS : PAM_AUTH_ERR;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t* pamh, int flags, int argc, const char** argv) {
    (void) pamh, (void) flags, (void) argc, (void) argv;
    return PAM_SUCCESS;
}

PAM_EXTERN int pam_sm_acct_mgmt(pam_handle_t* pamh, int flags, int argc, const char** argv) {
    (void) pamh, (void) flags, (void) argc, (void) argv;
    return PAM_SUCCESS;
}
