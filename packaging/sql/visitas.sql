-- The table where every kiosk's visits meet, in the queue database "dorvani".
-- turnero-envio creates it on first use when its account may; an administrator who prefers to keep
-- CREATE away from that account runs this file once instead:
--     mariadb dorvani < /usr/share/turnero/visitas.sql
-- and then grants the account only SELECT and INSERT on it.
--
-- One row per well-formed line of a kiosk's "datos.txt". (kiosco, linea) is the row's identity: the
-- line's number in that kiosk's log, counting every line, good or bad, from 1. The sender resumes after
-- the highest line the table holds for its kiosk, and the primary key refuses a second copy of any line,
-- whatever happens to the sender. Names are compared byte for byte (VARBINARY), as the report does with
-- the files, so "Zorodu" and "Zorodu " stay two sites. `posicion` (the line's first byte in the log) lets the sender see that
-- a log was replaced or cut short.
CREATE TABLE IF NOT EXISTS visitas (
    kiosco    VARBINARY(64)   NOT NULL,
    linea     BIGINT UNSIGNED NOT NULL,
    posicion  BIGINT UNSIGNED NOT NULL,
    numero    SMALLINT        NOT NULL,
    fecha     DATE            NOT NULL,
    hora      TIME            NOT NULL,
    respuesta ENUM('Local', 'Facebook', 'Instagram', 'Internet', 'Radio', 'Recomendacion') NOT NULL,
    local     VARBINARY(40)   NOT NULL,
    -- The hour alone, kept by the server, so that the report's count follows its index in order.
    hora_del_dia TINYINT AS (HOUR(hora)) PERSISTENT,
    PRIMARY KEY (kiosco, linea),
    -- The report counts by date, site, hour and answer: this index alone answers it, in its order,
    -- without a temporary table.
    KEY informe (fecha, local, hora_del_dia, respuesta)
) ENGINE = InnoDB DEFAULT CHARSET = ascii
