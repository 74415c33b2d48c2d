/* A small SFTP version 3 server on standard input and output, for the tests of the pane's
 * session: run in ssh's place, it plays a server that lists a folder of any size, one that
 * goes silent once it has said its version, and one whose status texts are long and full of
 * control characters. It is a peer of the client, nothing of it is taken from the client.
 *
 *   servidor_sftp nombres N     a folder of N short names ("n0000000"...) without attributes,
 *                               1000 per answer: three million stay under the listing's cap
 *   servidor_sftp vacios N      N empty names, 20 000 per answer
 *   servidor_sftp puntos N      "." and "..", then N names as "nombres" gives them
 *   servidor_sftp sinfin        every READDIR answered with a NAME of no entry, for ever
 *   servidor_sftp mudo          the version, then never another word
 *   servidor_sftp estado        opening a folder fails with a 200 000-byte text
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { INIT = 1, VERSION = 2, CLOSE = 4, OPENDIR = 11, READDIR = 12, REALPATH = 16, STATUS = 101, HANDLE = 102, NAME = 104 };

static unsigned char *salida;
static size_t largo, capacidad;

static void poner(const void *d, size_t n) {
    if (largo + n > capacidad) {
        capacidad = (largo + n) * 2;
        salida = realloc(salida, capacidad);
        if (!salida) exit(3);
    }
    memcpy(salida + largo, d, n);
    largo += n;
}
static void u32(uint32_t v) {
    unsigned char b[4] = {v >> 24, v >> 16, v >> 8, v};
    poner(b, 4);
}
static void cadena(const char *s, size_t n) {
    u32((uint32_t)n);
    poner(s, n);
}
/* Starts a packet; fin() writes its length and sends it. */
static void empezar(int tipo) {
    largo = 0;
    u32(0);
    unsigned char t = (unsigned char)tipo;
    poner(&t, 1);
}
static void fin(void) {
    uint32_t n = (uint32_t)(largo - 4);
    salida[0] = n >> 24;
    salida[1] = n >> 16;
    salida[2] = n >> 8;
    salida[3] = n;
    size_t hecho = 0;
    while (hecho < largo) {
        ssize_t w = write(1, salida + hecho, largo - hecho);
        if (w <= 0) exit(0);
        hecho += (size_t)w;
    }
}
static void estado(uint32_t id, uint32_t codigo, const char *texto, size_t n) {
    empezar(STATUS);
    u32(id);
    u32(codigo);
    cadena(texto, n);
    cadena("", 0);
    fin();
}

static int leer(void *d, size_t n) {
    size_t hecho = 0;
    while (hecho < n) {
        ssize_t r = read(0, (char *)d + hecho, n - hecho);
        if (r <= 0) return 0;
        hecho += (size_t)r;
    }
    return 1;
}

int main(int argc, char **argv) {
    const char *modo = argc > 1 ? argv[1] : "nombres";
    long total = argc > 2 ? atol(argv[2]) : 0;
    long dados = 0;
    int mudo = strcmp(modo, "mudo") == 0;
    for (;;) {
        unsigned char cab[5];
        if (!leer(cab, 5)) return 0;
        uint32_t n = (uint32_t)cab[0] << 24 | (uint32_t)cab[1] << 16 | (uint32_t)cab[2] << 8 | cab[3];
        if (n < 1 || n > (1u << 20)) return 2;
        unsigned char *cuerpo = malloc(n);
        if (!cuerpo || !leer(cuerpo, n - 1)) return 0;
        int tipo = cab[4];
        uint32_t id = n >= 5 ? (uint32_t)cuerpo[0] << 24 | (uint32_t)cuerpo[1] << 16 | (uint32_t)cuerpo[2] << 8 | cuerpo[3] : 0;
        free(cuerpo);
        if (tipo == INIT) {
            empezar(VERSION);
            u32(3);
            fin();
            continue;
        }
        if (mudo) continue;
        if (tipo == REALPATH) {
            empezar(NAME);
            u32(id);
            u32(1);
            cadena("/grande", 7);
            cadena("", 0);
            u32(0);
            fin();
        } else if (tipo == OPENDIR) {
            if (strcmp(modo, "estado") == 0) {
                static char texto[200000];
                for (size_t i = 0; i < sizeof texto; ++i) texto[i] = "linea\n\x1b[31mroja\x1b[0m\r\t"[i % 21];
                memcpy(texto, "Sin permiso", 11);
                estado(id, 3, texto, sizeof texto);
            } else {
                dados = 0;
                empezar(HANDLE);
                u32(id);
                cadena("h", 1);
                fin();
            }
        } else if (tipo == READDIR) {
            if (strcmp(modo, "sinfin") == 0) {
                empezar(NAME);
                u32(id);
                u32(0);
                fin();
                continue;
            }
            int puntos = strcmp(modo, "puntos") == 0 && dados == 0;
            if (puntos) {
                /* The folder and its parent come first, as a real server sends them. */
                empezar(NAME);
                u32(id);
                u32(2);
                cadena(".", 1);
                cadena("", 0);
                u32(0);
                cadena("..", 2);
                cadena("", 0);
                u32(0);
                fin();
                dados = -1; /* the names start with the next answer */
                continue;
            }
            if (dados < 0) dados = 0;
            if (dados >= total) {
                estado(id, 1, "", 0);
                continue;
            }
            int vacios = strcmp(modo, "vacios") == 0;
            long cuantos = vacios ? 20000 : 1000;
            if (cuantos > total - dados) cuantos = total - dados;
            empezar(NAME);
            u32(id);
            u32((uint32_t)cuantos);
            for (long i = 0; i < cuantos; ++i) {
                char nombre[32];
                int l = vacios ? 0 : snprintf(nombre, sizeof nombre, "n%07ld", dados + i);
                cadena(nombre, (size_t)l);
                cadena("", 0);
                u32(0); /* no attributes: the shortest entry there is */
            }
            dados += cuantos;
            fin();
        } else {
            estado(id, 0, "", 0);
        }
    }
}
