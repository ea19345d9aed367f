/* The ceiling of a stop-and-wait block protocol that checks its data as this one does: the
 * sender computes the CRC-32 of every block and sends a 30-byte header and the block; the
 * receiver computes the CRC-32 of what it got, compares, writes the block to a file, flushes it
 * and answers 9 bytes. Both ends on this machine's loopback, with TCP_NODELAY.
 *   crc_ceiling BLOCK TOTAL_MB     prints "stop-and-wait with CRC-32 block N: X MB/s"
 * With "batched" the receiver is built as the service's upload is: it checks the block, answers
 * at once, then writes it into a 256 KiB buffer that reaches the file in large writes, keeps the
 * CRC of the whole file as it goes, and at the final empty block flushes the file to the disk
 * once (fsync) before it answers; the time ends at that answer.
 *   crc_ceiling BLOCK TOTAL_MB batched   prints "acknowledge-then-write with CRC-32 block N: X MB/s" */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

enum { HEADER = 30, ACK = 9 };

static int io(int fd, void *buf, size_t n, int reading) {
    char *p = buf;
    while (n) {
        ssize_t k = reading ? read(fd, p, n) : write(fd, p, n);
        if (k <= 0) return -1;
        p += k;
        n -= (size_t)k;
    }
    return 0;
}

enum { BATCH = 256 << 10 };

static unsigned long header_crc(const unsigned char *buf) {
    char field[11];  /* number, length, crc: 10 digits each */
    memcpy(field, buf + 20, 10);
    field[10] = '\0';
    return strtoul(field, NULL, 10);
}

/* Acknowledges each block once it is checked, then writes it in batches; one flush at the end. */
static int batched_receiver(int listener, size_t block, long long total, const char *path) {
    int one = 1, c = accept(listener, NULL, NULL);
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FILE *out = fopen(path, "wb");
    unsigned char *buf = malloc(HEADER + block);
    char *batch = malloc(BATCH);
    if (c < 0 || !out || !buf || !batch || setvbuf(out, batch, _IOFBF, BATCH)) return 1;
    uLong whole = crc32(0L, Z_NULL, 0);
    for (long long got = 0; got < total; got += (long long)block) {
        if (io(c, buf, HEADER + block, 1)) return 1;
        uLong crc = crc32(0L, buf + HEADER, (uInt)block);
        if (crc != header_crc(buf)) { fprintf(stderr, "crc_ceiling: CRC mismatch\n"); return 1; }
        if (io(c, "+150 OK\0\0", ACK, 0)) return 1;
        whole = crc32_combine(whole, crc, (z_off_t)block);
        if (fwrite(buf + HEADER, 1, block, out) != block) return 1;
    }
    if (io(c, buf, HEADER, 1)) return 1;  /* the final, empty block */
    if (fflush(out) || fsync(fileno(out))) return 1;
    if (io(c, "+150 OK\0\0", ACK, 0)) return 1;
    fclose(out);
    (void)whole;  /* the service records it; here it is only the work of computing it */
    return 0;
}

static int receiver(int listener, size_t block, long long total, const char *path) {
    int one = 1, c = accept(listener, NULL, NULL);
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FILE *out = fopen(path, "wb");
    unsigned char *buf = malloc(HEADER + block);
    if (c < 0 || !out || !buf) return 1;
    for (long long got = 0; got < total; got += (long long)block) {
        if (io(c, buf, HEADER + block, 1)) return 1;
        if (crc32(0L, buf + HEADER, (uInt)block) != header_crc(buf)) { fprintf(stderr, "crc_ceiling: CRC mismatch\n"); return 1; }
        if (fwrite(buf + HEADER, 1, block, out) != block || fflush(out)) return 1;
        if (io(c, "+150 OK\0\0", ACK, 0)) return 1;
    }
    fclose(out);
    return 0;
}

int main(int argc, char **argv) {
    int batched = argc == 4 && strcmp(argv[3], "batched") == 0;
    if (argc != 3 && !batched) { fprintf(stderr, "usage: crc_ceiling BLOCK TOTAL_MB [batched]\n"); return 2; }
    size_t block = (size_t)atol(argv[1]);
    long long total = atoll(argv[2]) << 20;
    char path[] = "/tmp/crc_ceiling.XXXXXX";
    int tmp = mkstemp(path);
    if (block == 0 || tmp < 0) return 2;
    close(tmp);
    int ls = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof a;
    if (bind(ls, (struct sockaddr *)&a, sizeof a) || getsockname(ls, (struct sockaddr *)&a, &al) || listen(ls, 1)) {
        perror("crc_ceiling: listen");
        return 1;
    }
    pid_t child = fork();
    if (child == 0) _exit(batched ? batched_receiver(ls, block, total, path) : receiver(ls, block, total, path));
    unsigned char *buf = malloc(HEADER + block);
    for (size_t i = 0; i < HEADER + block; ++i) buf[i] = (unsigned char)(i * 131 + 7);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, (struct sockaddr *)&a, sizeof a)) { perror("crc_ceiling: connect"); return 1; }
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    char ack[ACK], head[64];
    unsigned number = 1;
    for (long long sent = 0; sent < total; sent += (long long)block, ++number) {
        buf[HEADER] = (unsigned char)number;  /* every block differs, as file data does */
        snprintf(head, sizeof head, "%010u%010zu%010lu", number, block % 10000000000u,
                 crc32(0L, buf + HEADER, (uInt)block));
        memcpy(buf, head, HEADER);
        if (io(s, buf, HEADER + block, 0) || io(s, ack, ACK, 1)) { fprintf(stderr, "crc_ceiling: broken\n"); return 1; }
    }
    if (batched) {  /* the final empty block, answered once the file is on the disk */
        snprintf(head, sizeof head, "%010u%010u%010u", number, 0u, 0u);
        if (io(s, head, HEADER, 0) || io(s, ack, ACK, 1)) { fprintf(stderr, "crc_ceiling: broken\n"); return 1; }
    }
    int status = 1;
    waitpid(child, &status, 0);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    unlink(path);
    if (!WIFEXITED(status) || WEXITSTATUS(status)) { fprintf(stderr, "crc_ceiling: the receiver failed\n"); return 1; }
    double sec = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    printf("%s with CRC-32 block %zu: %.1f MB/s\n", batched ? "acknowledge-then-write" : "stop-and-wait", block,
           (double)total / sec / 1e6);
    return 0;
}
