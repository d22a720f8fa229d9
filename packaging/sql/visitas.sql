-- The queue database "dorvani": every kiosk's visits and health meet here. The database administrator
-- runs this file once (and again after each upgrade; it changes nothing that is already there):
--     sudo mariadb dorvani < /usr/share/turnero/visitas.sql
--
-- WHO MAY DO WHAT (the rule every table here follows)
-- Each kiosk has its own account, named after the kiosk (TURNERO_KIOSCO), made by the administrator:
--     CALL turnero_alta_kiosco('caja-1', 'una clave larga');
-- A kiosk account holds no privilege on any table. It gets, for each table a kiosk writes, a view of
-- its own that shows only its rows (WHERE kiosco = 'its name', WITH CHECK OPTION), made by
-- turnero_alta_kiosco with the administrator's rights, and only the privileges it needs on that view.
-- The server decides which views an account may touch from the account it logged in with, not from a
-- name the client sends or a function (inside a view or procedure CURRENT_USER() is its definer, and
-- USER() is only what the client claimed): a kiosk cannot write, change or delete another kiosk's rows,
-- nor its resume point, whatever it sends. A view's name is the table's followed by "_" and the MD5 of
-- the kiosk's name in hex (turnero-envio computes the same name).
--     visitas_<md5>  SELECT, INSERT          (never UPDATE or DELETE: a visit once sent stays)
--     envios_<md5>   SELECT, UPDATE          (its resume point; the row is made here, never by it)
--     kioscos_<md5>  SELECT, INSERT, UPDATE  (its one health row)
--     fallas_<md5>   SELECT, INSERT          (its failure history)
-- A later table a kiosk writes gets its view and privileges in turnero_alta_kiosco the same way; a table
-- the server keeps by itself (a summary kept by triggers) gets no privilege for kiosks at all.
-- The owner reads everything and writes nothing:
--     CALL turnero_alta_dueno('dueno', 'otra clave larga');   -- SELECT on dorvani, for turnero-informe --base
-- Calling either procedure again with the same name changes the password. Neither accepts the name of an
-- account it did not make (root, tarvinel, ...). Keep the server free of anonymous accounts (''@host):
-- with one, a client that claims a kiosk's name may be logged in as the anonymous account instead.
--
-- Names are compared byte for byte (VARBINARY), as the report does with the files, so "Zorodu" and
-- "Zorodu " stay two sites.

-- One row per well-formed line of a kiosk's "datos.txt". (kiosco, linea) is the row's identity: the
-- line's number in that kiosk's log, counting every line, good or bad, from 1; the primary key refuses
-- a second copy of any line, whatever happens to the sender. `posicion` is the line's first byte in
-- the log.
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
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

-- How far each kiosk's log has been sent: lines 1..linea (good or bad), bytes [0, posicion), and the
-- SHA-256 of those bytes, so that a log replaced by another (even one that matches at the last line)
-- is caught. `archivo` is what the log looked like when that was checked (device, inode, size and
-- times): while it stays the same the sender need not read the log again. Written by the sender in the
-- same transaction as the rows; its row is locked while a batch goes in, so two senders of one kiosk
-- take turns.
CREATE TABLE IF NOT EXISTS envios (
    kiosco   VARBINARY(64)   NOT NULL PRIMARY KEY,
    linea    BIGINT UNSIGNED NOT NULL DEFAULT 0,
    posicion BIGINT UNSIGNED NOT NULL DEFAULT 0,
    resumen  BINARY(32)      NULL,
    archivo  VARBINARY(128)  NULL
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

-- The accounts the two procedures below made, so that they never touch any other.
CREATE TABLE IF NOT EXISTS cuentas (
    usuario VARBINARY(80) NOT NULL PRIMARY KEY,
    tipo    ENUM('kiosco', 'dueno') NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

-- Each kiosk's health, as its estado.txt last said (one row per kiosk, replaced on every send), and
-- its last failure from fallas.txt.
CREATE TABLE IF NOT EXISTS kioscos (
    kiosco             VARBINARY(64)  NOT NULL PRIMARY KEY,
    visto              DATETIME       NOT NULL, -- UTC: server time of the send minus the heartbeat's age
    inicio             DATETIME       NULL,     -- UTC
    ultimo_ticket      DATETIME       NULL,     -- UTC
    impresora          VARBINARY(128) NULL,
    estado_impresora   VARBINARY(255) NULL,
    impresora_detenida BOOLEAN        NOT NULL DEFAULT 0,
    papel              ENUM('ok','poco','sin','desconocido') NOT NULL DEFAULT 'desconocido',
    falla_numero       INT            NULL,
    falla_texto        VARBINARY(512) NULL,
    falla_hora         DATETIME       NULL,     -- UTC
    version            VARBINARY(32)  NULL
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

-- Every failure a kiosk showed, one row per line of its fallas.txt, each line once.
CREATE TABLE IF NOT EXISTS fallas (
    kiosco  VARBINARY(64)   NOT NULL,
    linea   BIGINT UNSIGNED NOT NULL,   -- line number in that kiosk's fallas.txt, from 1
    hora    DATETIME        NOT NULL,   -- UTC
    numero  INT             NOT NULL,
    texto   VARBINARY(512)  NOT NULL,
    PRIMARY KEY (kiosco, linea)
) ENGINE = InnoDB DEFAULT CHARSET = ascii;

DELIMITER //

-- Makes (or gives a new password to) the account of kiosk `kiosco`, its views and its resume point.
-- The name follows TURNERO_KIOSCO's rule (letters, digits, blanks, '.', '-', '_'; up to 64; starts with
-- a letter or digit) and does not end with a blank; only such a name, checked here, ever reaches the
-- statements built below, and the password reaches them only as its hash.
CREATE OR REPLACE PROCEDURE turnero_alta_kiosco(IN kiosco VARCHAR(64), IN clave VARCHAR(255))
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE nombre VARBINARY(64);
    DECLARE sufijo CHAR(32);
    IF kiosco IS NULL OR NOT (BINARY kiosco REGEXP '^[A-Za-z0-9]([A-Za-z0-9 ._-]{0,62}[A-Za-z0-9._-])?$') THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_kiosco: el nombre del kiosco debe tener de 1 a 64 letras, digitos, espacios, ".", "-" o "_", empezar con una letra o un digito y no terminar con un espacio';
    END IF;
    IF clave IS NULL OR CHAR_LENGTH(clave) < 8 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'turnero_alta_kiosco: la clave debe tener al menos 8 caracteres';
    END IF;
    SET nombre = CAST(kiosco AS BINARY);
    IF EXISTS (SELECT 1 FROM mysql.user WHERE User = nombre)
       AND NOT EXISTS (SELECT 1 FROM cuentas WHERE usuario = nombre AND tipo = 'kiosco') THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_kiosco: ya existe una cuenta con ese nombre que no es de un kiosco';
    END IF;
    SET sufijo = MD5(nombre);
    INSERT IGNORE INTO cuentas (usuario, tipo) VALUES (nombre, 'kiosco');
    INSERT IGNORE INTO envios (kiosco) VALUES (nombre);

    SET @turnero_sql = CONCAT('CREATE USER IF NOT EXISTS ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('ALTER USER ''', nombre, '''@''%'' IDENTIFIED BY PASSWORD ''', PASSWORD(clave), '''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;

    SET @turnero_sql = CONCAT('CREATE OR REPLACE SQL SECURITY DEFINER VIEW visitas_', sufijo,
        ' AS SELECT kiosco, linea, posicion, numero, fecha, hora, respuesta, local FROM visitas WHERE kiosco = ''',
        nombre, ''' WITH CHECK OPTION');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('CREATE OR REPLACE SQL SECURITY DEFINER VIEW envios_', sufijo,
        ' AS SELECT kiosco, linea, posicion, resumen, archivo FROM envios WHERE kiosco = ''', nombre,
        ''' WITH CHECK OPTION');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('CREATE OR REPLACE SQL SECURITY DEFINER VIEW kioscos_', sufijo,
        ' AS SELECT * FROM kioscos WHERE kiosco = ''', nombre, ''' WITH CHECK OPTION');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('CREATE OR REPLACE SQL SECURITY DEFINER VIEW fallas_', sufijo,
        ' AS SELECT * FROM fallas WHERE kiosco = ''', nombre, ''' WITH CHECK OPTION');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;

    SET @turnero_sql = CONCAT('GRANT SELECT, INSERT ON visitas_', sufijo, ' TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT SELECT, UPDATE ON envios_', sufijo, ' TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT SELECT, INSERT, UPDATE ON kioscos_', sufijo, ' TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT SELECT, INSERT ON fallas_', sufijo, ' TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = NULL;
END//

-- Makes (or gives a new password to) a read-only account for the owner's report: SELECT on every table
-- of this database, present and future, and nothing else.
CREATE OR REPLACE PROCEDURE turnero_alta_dueno(IN usuario VARCHAR(64), IN clave VARCHAR(255))
    MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
    DECLARE nombre VARBINARY(64);
    IF usuario IS NULL OR NOT (BINARY usuario REGEXP '^[A-Za-z0-9]([A-Za-z0-9._-]{0,62})?$') THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_dueno: el usuario debe tener de 1 a 64 letras, digitos, ".", "-" o "_" y empezar con una letra o un digito';
    END IF;
    IF clave IS NULL OR CHAR_LENGTH(clave) < 8 THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'turnero_alta_dueno: la clave debe tener al menos 8 caracteres';
    END IF;
    SET nombre = CAST(usuario AS BINARY);
    IF EXISTS (SELECT 1 FROM mysql.user WHERE User = nombre)
       AND NOT EXISTS (SELECT 1 FROM cuentas WHERE usuario = nombre AND tipo = 'dueno') THEN
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT =
            'turnero_alta_dueno: ya existe una cuenta con ese nombre que no es del dueno';
    END IF;
    INSERT IGNORE INTO cuentas (usuario, tipo) VALUES (nombre, 'dueno');
    SET @turnero_sql = CONCAT('CREATE USER IF NOT EXISTS ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('ALTER USER ''', nombre, '''@''%'' IDENTIFIED BY PASSWORD ''', PASSWORD(clave), '''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = CONCAT('GRANT SELECT ON `', DATABASE(), '`.* TO ''', nombre, '''@''%''');
    PREPARE turnero_paso FROM @turnero_sql; EXECUTE turnero_paso; DEALLOCATE PREPARE turnero_paso;
    SET @turnero_sql = NULL;
END//

DELIMITER ;
